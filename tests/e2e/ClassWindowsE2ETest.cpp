// Every video window a user sees in a class, on the real client under Xvfb: a student joins a
// one-to-one class, a small class of eight, a training class and a novice class in turn. Each
// window is found by its title, checked for its window-manager hints, screenshot and looked at:
// no uncovered strip, an avatar in every tile that has a participant, name bars whose texts do
// not run into each other. The screenshots stay in tests/screenshots.
#include <csignal>

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QUrl>

#include "ClassUserSettings.h"
#include "LocalHttpServer.h"
#include "TestEnv.h"
#include "TileCheck.h"

using kvr::test::LocalHttpServer;

namespace {
QString dataRoot() { return kvr::test::home() + "/.config/tessarin/kelvorin"; }

// The page signs in, then runs the test's commands: "<n>|join|<class json>" or "<n>|quit",
// each once; answers and page functions come back as "/event?<text>".
const char* const kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="/kvrqml.js"></script>
<script>
function report(text) { var x = new XMLHttpRequest(); x.open("GET", "/event?" + encodeURIComponent(text)); x.send(); }
window.jsVideoHeight = function (h, w) { report("jsVideoHeight:" + h + "," + w); };
window.jsDeviceStatusNotify = function (s, d) { report("device:" + d + ":" + s); };
window.jsFunPingTcp = function () {};
window.jsQuitRoomNotify = function () {};
window.jsFunCtrl = function () {};
function ask(request, tag) {
  qtQuery({ request: request,
            onSuccess: function () { report(tag + ":success"); },
            onFailure: function (v, m) { report(tag + ":failure:" + m); } });
}
var done = 0;
window.addEventListener("load", function () {
  ask("user://" + JSON.stringify({ userType: "student", userID: "2", userName: "Student", token: "tok", H5version: "1" }),
      "signin");
  setInterval(function () {
    var x = new XMLHttpRequest();
    x.onload = function () {
      var parts = x.responseText.split("|");
      var n = Number(parts[0]);
      if (!(n > done)) return;
      done = n;
      if (parts[1] === "join") ask("joinclassroom://" + parts.slice(2).join("|"), "join" + n);
      else if (parts[1] === "quit") ask("quitclassroom://", "quit" + n);
    };
    x.open("GET", "/command");
    x.send();
  }, 200);
});
</script></head><body style="margin:0;background:#2050d0"></body></html>)";

QString user(int id, const QString& name, const QString& role, bool online) {
  return QStringLiteral(R"({"id":%1,"name":"%2","role":"%3","online":"%4","agora_id":"%1"})")
      .arg(id)
      .arg(name, role, online ? "ON" : "OFF");
}
QString classJson(int category, const QStringList& users) {
  return QStringLiteral(
             R"({"token":"lesson-%1","classname":"Class %1","cls_user_type":"student","cls_category":%1,"users":[%2]})")
      .arg(category)
      .arg(users.join(','));
}

QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(20000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The visible window with this exact title, or 0.
quint64 visibleWindow(const QString& title) {
  const QStringList ids =
      run("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}).split('\n', Qt::SkipEmptyParts);
  return ids.isEmpty() ? 0 : ids.last().toULongLong();
}

QRect geometry(quint64 id) {
  const QString info = run("xwininfo", {"-id", QString::number(id)});
  auto value = [&](const char* key) {
    const auto m = QRegularExpression(QStringLiteral("%1:\\s*(-?\\d+)").arg(key)).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  };
  return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
}

// The decorations field of the Motif hints (the third value), -1 when absent.
long motifDecorations(quint64 id) {
  const QString text = run("xprop", {"-id", QString::number(id), "_MOTIF_WM_HINTS"});
  const auto m = QRegularExpression("=\\s*(\\S+),\\s*(\\S+),\\s*(\\S+)").match(text);
  return m.hasMatch() ? m.captured(3).toLong(nullptr, 0) : -1;
}
bool onTop(quint64 id) {
  return run("xprop", {"-id", QString::number(id), "_NET_WM_STATE"}).contains("_NET_WM_STATE_ABOVE");
}

QImage grab(const QRect& r) {
  return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

void keep(const QImage& image, const QString& name) {
  QDir().mkpath(QStringLiteral(KVR_SCREENSHOT_DIR));
  image.save(QStringLiteral(KVR_SCREENSHOT_DIR "/%1.png").arg(name));
}

bool dark(QRgb c) { return qRed(c) < 24 && qGreen(c) < 24 && qBlue(c) < 24; }

// Rows of the window that nothing covers (near black over most of the width).
int blackRows(const QImage& shot) {
  int rows = 0;
  for (int y = 0; y < shot.height(); ++y) {
    int black = 0;
    for (int x = 0; x < shot.width(); ++x) black += dark(shot.pixel(x, y));
    rows += black * 10 > shot.width() * 9;
  }
  return rows;
}

// Columns of a name bar that carry text (light pixels on the bar's colour), as runs; texts that
// run into each other leave no gap wider than a word space between the name and the state.
QList<QPair<int, int>> textRuns(const QImage& shot, const QRect& bar) {
  QList<QPair<int, int>> runs;
  int start = -1;
  for (int x = bar.left(); x <= bar.right() + 1; ++x) {
    bool ink = false;
    for (int y = bar.top() + 2; x <= bar.right() && y <= bar.bottom() - 2; ++y) {
      const QRgb c = shot.pixel(x, y);
      ink = ink || (qRed(c) > 200 && qGreen(c) > 195 && qBlue(c) > 195);
    }
    if (ink && start < 0) start = x;
    if (!ink && start >= 0) {
      runs.append({start, x - 1});
      start = -1;
    }
  }
  return runs;
}

class ClassWindowsE2E : public ::testing::Test {
 protected:
  QStringList events() const { return pageEvents(page); }
  bool hasEvent(const QString& text) const { return events().contains(text); }
  QString eventsText() const { return events().join('\n'); }
  void command(const QString& text) {
    ++commands;
    page.route("GET", "/command",
               LocalHttpServer::content(QStringLiteral("%1|%2").arg(commands).arg(text).toUtf8(), "text/plain"));
  }
  bool join(int category, const QStringList& users) {
    command("join|" + classJson(category, users));
    return kvr::test::waitFor([&] { return hasEvent(QStringLiteral("join%1:success").arg(commands)); }, 30000);
  }
  bool quit() {
    command("quit");
    return kvr::test::waitFor([&] { return hasEvent(QStringLiteral("quit%1:success").arg(commands)); }, 30000);
  }
  // The shown video window and its screenshot once two grabs in a row agree.
  QImage settledShot(quint64* id, QRect* where) {
    *id = 0;
    kvr::test::waitFor([&] { return (*id = visibleWindow("kelvorin_video")) != 0; }, 20000);
    if (!*id) return QImage();
    QImage last;
    QImage shot;
    kvr::test::waitFor(
        [&] {
          *where = geometry(*id);
          last = shot;
          shot = grab(*where);
          return !last.isNull() && shot == last && shot.size() == where->size();
        },
        20000);
    return shot;
  }

  LocalHttpServer page;
  int commands = 0;
};

}  // namespace

TEST_F(ClassWindowsE2E, EveryClassWindowIsFramelessOnTopCoveredAndShowsItsParticipants) {
  ASSERT_TRUE(page.routePageScript());
  page.route("GET", "/class/", LocalHttpServer::content(kPage, "text/html; charset=utf-8"));
  page.route("GET", "/event", LocalHttpServer::content("", "text/plain"));
  page.route("GET", "/command", LocalHttpServer::content("0|wait", "text/plain"));
  const QString base = page.baseUrl();
  writeLocalDeployment(dataRoot(), base);
  writeClassUserSettings(dataRoot(), base + "class/");

  QProcess client;
  client.setProcessChannelMode(QProcess::ForwardedOutputChannel);
  client.start(kvr::test::clientBinary(), QStringList());
  ASSERT_TRUE(client.waitForStarted(10000));
  kvr::test::StopOnExit stop{client};
  ASSERT_TRUE(kvr::test::waitFor([&] { return hasEvent("signin:success"); }, 90000)) << eventsText().toStdString();

  const QString teacher = user(1, QStringLiteral("王老师"), "teacher", true);
  const QString self = user(2, QStringLiteral("Student"), "student", true);
  quint64 id = 0;
  QRect where;

  // One-to-one: the teacher above, the student below, both avatars.
  ASSERT_TRUE(join(1, {teacher, self})) << eventsText().toStdString();
  QImage shot = settledShot(&id, &where);
  ASSERT_FALSE(shot.isNull());
  keep(shot, "window_one_to_one");
  EXPECT_EQ(motifDecorations(id), 0) << "the video window shows with a frame";
  EXPECT_TRUE(onTop(id)) << "the video window shows without staying on top";
  EXPECT_EQ(where.size(), QSize(240, 360));
  {
    const int top = (360 - 2 * 180) / 2;
    EXPECT_GT(avatarPixels(shot, QRect(0, top, 240, 180)), 1500) << "teacher avatar";
    EXPECT_GT(avatarPixels(shot, QRect(0, top + 181, 240, 179)), 1500) << "student avatar";
  }
  EXPECT_EQ(blackRows(shot), 0);
  ASSERT_TRUE(quit());

  // A small class of eight: the six tiles fill the window; the name bars read cleanly.
  QStringList small{teacher, self};
  const QStringList names{QStringLiteral("Zhang San"),   QStringLiteral("李四"), QStringLiteral("王小明"),
                          QStringLiteral("Christopher"), QStringLiteral("赵六"), QStringLiteral("钱七"),
                          QStringLiteral("孙八")};
  for (int i = 0; i < names.size(); ++i) small << user(10 + i, names[i], "student", i % 2 == 0);
  ASSERT_TRUE(join(5, small)) << eventsText().toStdString();
  EXPECT_TRUE(hasEvent("jsVideoHeight:512,240")) << eventsText().toStdString();
  shot = settledShot(&id, &where);
  ASSERT_FALSE(shot.isNull());
  keep(shot, "window_small_class_8");
  EXPECT_EQ(motifDecorations(id), 0);
  EXPECT_TRUE(onTop(id));
  EXPECT_EQ(where.size(), QSize(240, 512));
  EXPECT_EQ(blackRows(shot), 0) << "rows of the window that no tile covers";
  EXPECT_GT(avatarPixels(shot, QRect(0, 0, 240, 180)), 1500) << "teacher avatar";
  // Six small tiles in three rows of two below the teacher.
  const int rowPitch = (512 - 182) / 3;
  for (int i = 0; i < 6; ++i) {
    const QRect tile((i % 2) * 121, 182 + (i / 2) * rowPitch, 119, rowPitch - 1);
    EXPECT_GT(avatarPixels(shot, tile.adjusted(0, 0, 0, -20)), 300) << "avatar of small tile " << i;
    const QRect bar(tile.left() + 1, tile.bottom() - 19, tile.width() - 2, 20);
    const auto runs = textRuns(shot, bar);
    EXPECT_GE(runs.size(), 2) << "name and state in tile " << i;
    if (runs.size() < 2) continue;
    // Between the name and the state lies a gap wider than any gap inside a word or a name.
    int widest = 0;
    for (int k = 1; k < runs.size(); ++k) widest = qMax(widest, runs[k].first - runs[k - 1].second - 1);
    EXPECT_GE(widest, 7) << "name runs into the state in tile " << i;
    EXPECT_LE(runs.last().second, bar.right() - 12) << "state text cut at the edge in tile " << i;
  }
  ASSERT_TRUE(quit());

  // Training class: the teacher alone.
  ASSERT_TRUE(join(6, {teacher, self, user(20, QStringLiteral("学员"), "student", true)}))
      << eventsText().toStdString();
  shot = settledShot(&id, &where);
  ASSERT_FALSE(shot.isNull());
  keep(shot, "window_training");
  EXPECT_EQ(motifDecorations(id), 0);
  EXPECT_TRUE(onTop(id));
  EXPECT_EQ(where.size(), QSize(240, 180));
  EXPECT_GT(avatarPixels(shot, QRect(0, 0, 240, 180)), 1500) << "teacher avatar";
  EXPECT_EQ(blackRows(shot), 0);
  ASSERT_TRUE(quit());

  // Novice class: the preview with the teacher picture until the camera opens.
  ASSERT_TRUE(join(10, {teacher, self})) << eventsText().toStdString();
  shot = settledShot(&id, &where);
  ASSERT_FALSE(shot.isNull());
  keep(shot, "window_novice");
  EXPECT_EQ(motifDecorations(id), 0);
  EXPECT_TRUE(onTop(id));
  EXPECT_EQ(where.size(), QSize(240, 180));
  // The teacher picture in its colours over the loading picture (the video item's still view).
  EXPECT_GT(avatarPixels(shot, QRect(0, 0, 240, 180)), 1500) << "the preview's avatar lost its colour";
  EXPECT_EQ(blackRows(shot), 0);
  ASSERT_TRUE(quit());

  ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
  ASSERT_TRUE(client.waitForFinished(30000));
}
