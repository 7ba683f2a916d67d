// The real client under Xvfb on virtual devices: the page opens the device test, the user plays
// the music, watches the microphone level and the camera picture, and the choices are stored.
#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include "ClientScreen.h"
#include "LocalHttpServer.h"
#include "PulseAudioServer.h"
#include "PulseModules.h"
#include "TestEnv.h"
#include "WindowStack.h"

using kvr::test::LocalHttpServer;
using kvr::test::PulseAudioServer;

namespace {
using namespace kvr::test::screen;

const QRgb kRed = qRgb(0xF2, 0x63, 0x55);
const QRgb kCover = qRgb(0xF5, 0xF5, 0xF5);  // the level bar above the level (near the page's white)

QImage screen() { return grab(); }

// The dialog's title bar: the first row with a long run of its red.
QPoint titleBar(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    int run = 0;
    for (int x = 0; x < image.width(); ++x) {
      run = near(image.pixel(x, y), kRed) ? run + 1 : 0;
      if (run >= 550) return QPoint(x - run + 1, y);
    }
  }
  return QPoint(-1, -1);
}


// A page that opens the device test as soon as it loads, and the settings of a returning user.
// The stored speaker and microphone are the first ones by name, but without their ids: only the
// test's answers store those.
void prepareClient(LocalHttpServer& server) {
  prepareReturningUser(server, R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
window.addEventListener("load", function () { window.callQML("1", "module_device_test://"); });
</script></head><body>home</body></html>)");
  QSettings s(dataRoot() + "/config/config.ini", QSettings::IniFormat);
  s.setValue("DeviceTest/CameraIndex", "-1");
  s.setValue("DeviceTest/SpeakerIndex", "0");
  s.setValue("DeviceTest/SpeakerName", "Speaker A");
  s.setValue("DeviceTest/SpeakerTagId", "");
  s.setValue("DeviceTest/MicIndex", "0");
  s.setValue("DeviceTest/MicName", "Mic A");
  s.setValue("DeviceTest/MicTagId", "");
}

void startClient(QProcess& client) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(KVR_TEST_PLUGIN_DIR));  // the test camera
  client.setProcessEnvironment(env);
  client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  client.start(kvr::test::clientBinary(), QStringList());
}

// Waits for the dialog and gives the window stack its first press (which restacks it) on a spot
// without a control; the dialog's title bar position.
QPoint settleDialog(QImage& shot) {
  QPoint t(-1, -1);
  if (!kvr::test::waitFor(
          [&] {
            shot = screen();
            t = titleBar(shot);
            return t.x() >= 0;
          },
          30000))
    return t;
  click(QPoint(t.x() + 300, t.y() + 17));
  kvr::test::waitFor(
      [&] {
        shot = screen();
        return titleBar(shot) == t;
      },
      30000);
  return t;
}

// The sidebar entry of a page (0 speaker ... 3 results).
QPoint sidebarEntry(const QPoint& t, int index) { return QPoint(t.x() + 55, t.y() + 35 + 16 + index * 44 + 15); }
// The right-hand answer ("Can hear", "The volume fluctuates", "Can see") and "完成测试".
QPoint successButton(const QPoint& t) { return QPoint(t.x() + 110 + 156 + 130 + 10 + 65, t.y() + 430 - 23 - 17); }

// The first red pixel going down a column (the page's red button).
int firstRedBelow(const QImage& image, int x, int fromY, int toY) {
  for (int y = fromY; y < toY && y < image.height(); ++y)
    if (near(image.pixel(x, y), kRed)) return y;
  return -1;
}

// Opens the device test in the real client on the server's devices (added by the test first).
class DeviceTestClient : public ::testing::Test {
 protected:
  void openTest() {
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
    prepareClient(server);
    startClient(client);
    ASSERT_TRUE(client.waitForStarted(10000));
    ASSERT_TRUE(kvr::test::waitFor([] { return logHas("speaker window show"); }, 90000)) << "device test not opened";
    t = settleDialog(shot);
    if (t.x() < 0) {
      keep(shot, QStringLiteral("no_dialog"));
      keepThreads(client, QStringLiteral("no_dialog_threads"));
    }
    ASSERT_GE(t.x(), 0) << "the dialog is not drawn";
    pageX = t.x() + 110;
  }
  void TearDown() override {
    if (client.state() != QProcess::NotRunning) kvr::test::stopProcess(client);
    if (HasFailure())
      keepLog(QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_client");
  }
  // Ends the client as a session end does; it must end normally.
  void endClient() {
    ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
    ASSERT_TRUE(client.waitForFinished(30000));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);
  }

  PulseAudioServer pulse;
  LocalHttpServer server;
  QProcess client;
  QImage shot;
  QPoint t{-1, -1};  // the dialog's top left
  int pageX = -1;    // the left of its pages
};
}  // namespace

TEST_F(DeviceTestClient, PageOpensTheTestWhoseAnswersStoreTheChoices) {
  pulse.addSink(QStringLiteral("speakerA"), QStringLiteral("Speaker A"));
  pulse.addSink(QStringLiteral("speakerB"), QStringLiteral("Speaker B"));
  pulse.addSineSource(QStringLiteral("micA"), 440, QStringLiteral("Mic A"));
  ASSERT_NO_FATAL_FAILURE(openTest());

  // Speaker page: the stored speaker plays the music; the user hears it: "Can hear".
  auto speakerA = pulse.record(QStringLiteral("speakerA.monitor"));
  const int playY = firstRedBelow(shot, pageX + 40, t.y() + 60, t.y() + 300);
  ASSERT_GT(playY, 0);
  QByteArray pcm;
  bool music = false;
  for (int attempt = 0; attempt < 3 && !music; ++attempt) {
    click(QPoint(pageX + 40, playY + 10));
    music = kvr::test::waitFor(
        [&] {
          pcm = speakerA->take();
          return pcm.size() > 48000 * 2 && kvr::test::pcmRms(pcm.right(48000)) > 0.01;
        },
        10000);
    if (!music) keep(screen(), QStringLiteral("missed_play_%1").arg(attempt));
  }
  EXPECT_TRUE(music) << "no music on the speaker";
  keep(screen(), QStringLiteral("devicetest_speaker"));
  ASSERT_TRUE(clickUntil(successButton(t), "mic window show", "can_hear"));

  // Microphone page: the sine microphone's level shows and it is heard on the chosen speaker;
  // "The volume fluctuates". Its log line comes before the page is drawn (on a busy machine
  // seconds before): what is measured and clicked is the drawn page, its level bar's cover in
  // place of the speaker page's wave.
  int recordY = -1;
  QRect levelBar;
  const bool drawn = kvr::test::waitFor(
      [&] {
        shot = screen();
        recordY = firstRedBelow(shot, pageX + 40, t.y() + 60, t.y() + 300);
        levelBar = QRect(pageX + 30 + 90 + 10, recordY, 296, 30);
        return recordY > 0 && count(shot, levelBar, kCover, 3) > levelBar.width() * levelBar.height() / 2;
      },
      30000);
  if (!drawn) keep(shot, QStringLiteral("mic_not_drawn"));
  ASSERT_TRUE(drawn) << "the microphone page is not drawn";
  const int coveredRed = count(shot, levelBar, kRed);
  click(QPoint(pageX + 40, recordY + 10));
  EXPECT_TRUE(kvr::test::waitFor([] { return logHas("start micphone"); }, 30000)) << "the click on the record button is lost";
  EXPECT_TRUE(kvr::test::waitFor(
      [&] {
        shot = screen();
        return count(shot, levelBar, kRed) > coveredRed + 20;
      },
      30000))
      << "the level bar stays empty";
  keep(shot, QStringLiteral("devicetest_mic"));
  const int heardFrom = speakerA->take().size();
  EXPECT_TRUE(kvr::test::waitFor(
      [&] {
        const QByteArray now = speakerA->take();
        return now.size() > heardFrom + 48000 &&
               kvr::test::goertzelPower(now.mid(heardFrom).right(48000), 48000, 440) > 0.005;
      },
      30000))
      << "the microphone is not heard on the speaker";
  ASSERT_TRUE(clickUntil(successButton(t), "camera window show", "volume_fluctuates"));

  // Camera page: the test camera's picture (orange top half) in the preview; "Can see".
  const QRect preview(pageX + 96, t.y() + 35 + 20 + 30 + 25, 200, 150);
  EXPECT_TRUE(kvr::test::waitFor(
      [&] {
        shot = screen();
        return count(shot, preview, qRgb(240, 140, 20)) > 2000;
      },
      30000))
      << "no camera picture";
  keep(shot, QStringLiteral("devicetest_camera"));
  ASSERT_TRUE(clickUntil(successButton(t), "results window show", "results"));
  // The results: three rows "正常" in green, none "异常" in red.
  auto greenRows = [&](const QImage& image) {
    int rows = 0;
    for (int y = t.y() + 35; y < t.y() + 430; ++y) {
      bool green = false;
      for (int x = pageX; x < pageX + 490 && !green; ++x) {
        const QRgb c = image.pixel(x, y);
        green = qGreen(c) > qRed(c) + 60 && qGreen(c) > qBlue(c) + 60;
      }
      rows += green;
    }
    return rows;
  };
  EXPECT_TRUE(kvr::test::waitFor(
      [&] {
        shot = screen();
        return greenRows(shot) >= 3 * 8;
      },
      10000))
      << greenRows(shot);
  keep(shot, QStringLiteral("devicetest_results"));
  ASSERT_TRUE(clickUntil(successButton(t), "device test window close", "close"));

  ASSERT_NO_FATAL_FAILURE(endClient());
  QSettings config(dataRoot() + "/config/config.ini", QSettings::IniFormat);
  EXPECT_EQ(config.value("DeviceTest/SpeakerIndex").toString(), "0");
  EXPECT_EQ(config.value("DeviceTest/SpeakerName").toString(), "Speaker A");
  EXPECT_EQ(config.value("DeviceTest/SpeakerTagId").toString(), "speakerA");
  EXPECT_EQ(config.value("DeviceTest/MicIndex").toString(), "0");
  EXPECT_EQ(config.value("DeviceTest/MicName").toString(), "Mic A");
  EXPECT_EQ(config.value("DeviceTest/MicTagId").toString(), "micA");
  EXPECT_EQ(config.value("DeviceTest/CameraIndex").toString(), "0");
  EXPECT_EQ(config.value("DeviceTest/CameraTagId").toString(), "kvr-test-camera");
  EXPECT_EQ(config.value("DeviceTest/CameraName").toString(), "KVR Test Camera");
}

// A headset unplugged while the test is open: starting its microphone (with the loopback on its
// speaker) and the music on its speaker fail, the window goes on answering, and the client
// ends normally.
TEST_F(DeviceTestClient, UnpluggedHeadsetLeavesTheTestAnswering) {
  pulse.addSink(QStringLiteral("speakerA"), QStringLiteral("Speaker A"));
  pulse.addSink(QStringLiteral("speakerB"), QStringLiteral("Speaker B"));
  pulse.addSineSource(QStringLiteral("micA"), 440, QStringLiteral("Mic A"));
  pulse.addSineSource(QStringLiteral("micB"), 880, QStringLiteral("Mic B"));
  ASSERT_NO_FATAL_FAILURE(openTest());

  // The speaker page lists speakerA (stored); it is unplugged; "播放音乐": the music fails.
  auto speakerB = pulse.record(QStringLiteral("speakerB.monitor"));
  ASSERT_TRUE(pulse.unloadModule(moduleOf(pulse, QStringLiteral("speakerA"))));
  const int playY = firstRedBelow(shot, pageX + 40, t.y() + 60, t.y() + 300);
  ASSERT_GT(playY, 0);
  ASSERT_TRUE(clickUntil(QPoint(pageX + 40, playY + 10), "play mp3 error", "play_gone"));
  EXPECT_TRUE(logHas("speaker gone: speakerA"));

  // The microphone page lists micA (stored); it is unplugged too; "start record" with the
  // loopback on the gone speaker.
  ASSERT_TRUE(clickUntil(sidebarEntry(t, 1), "mic window show", "mic"));
  shot = screen();
  const int recordY = firstRedBelow(shot, pageX + 40, t.y() + 60, t.y() + 300);
  ASSERT_GT(recordY, 0);
  ASSERT_TRUE(pulse.unloadModule(moduleOf(pulse, QStringLiteral("micA"))));
  ASSERT_TRUE(clickUntil(QPoint(pageX + 40, recordY + 10), "start micphone", "record"));
  EXPECT_TRUE(kvr::test::waitFor([] { return logHas("micphone gone: micA"); }, 10000));
  keep(screen(), QStringLiteral("devicetest_unplugged"));
  // Still answering: the next pages open.
  ASSERT_TRUE(clickUntil(sidebarEntry(t, 2), "camera window show", "camera_after_unplug"));
  ASSERT_TRUE(clickUntil(sidebarEntry(t, 3), "results window show", "results_after_unplug"));
  // Nothing was played on the speaker that is left.
  EXPECT_LT(kvr::test::pcmRms(speakerB->take()), 0.01);

  endClient();
}

// While the dialog is open nothing of the client passes above the window that hosts it, not even
// for an instant: a click then would go to the page behind the dialog and be lost. Every click
// moves the focus between the client's windows, so going through the pages is what shows it.
TEST_F(DeviceTestClient, NothingPassesAboveTheDialogWhenItIsClicked) {
  pulse.addSink(QStringLiteral("speakerA"), QStringLiteral("Speaker A"));
  pulse.addSineSource(QStringLiteral("micA"), 440, QStringLiteral("Mic A"));
  ASSERT_NO_FATAL_FAILURE(openTest());
  kvr::test::WindowStack stack;
  ASSERT_TRUE(stack.ok());
  const kvr::test::WindowStack::Window host = stack.find("kelvorin_title");
  ASSERT_NE(host.id, 0u);
  ASSERT_TRUE(host.geometry.contains(QRect(t, QSize(600, 430))));
  stack.watch(host.id, QRect(t, QSize(600, 430)));
  const struct {
    int entry;
    const char* shown;
  } pages[] = {{1, "mic window show"}, {2, "camera window show"}, {3, "results window show"}, {0, "speaker window show"},
               {1, "mic window show"}};
  for (const auto& page : pages) ASSERT_TRUE(clickUntil(sidebarEntry(t, page.entry), page.shown, page.shown));
  EXPECT_EQ(stack.timesCovered(), 0) << stack.log().constData();
  endClient();
}
