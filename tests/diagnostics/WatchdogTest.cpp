/*
 * Runs the temperature and video-memory watchdog on scripted readings instead of sensors, and
 * checks which boxes it opens, what it logs and when it asks to exit. The seams carry everything
 * in and out: the readings come from lambdas, while log lines and exit codes land in lists. feed()
 * runs a whole sequence on one PerformanceTest object, so what that object counts carries over
 * from reading to reading. The last test goes through PerformanceTestController and needs an event
 * loop, because timer cycles are what it watches for.
 */
#include "PerformanceTest.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

namespace {
struct WatchRun {
  QList<int> quits;
  QStringList lines;
  int overheatShown = 0;
  int warningShown = 0;
  QString lastOverheatText;
};

// Feeds the readings one check at a time; records boxes shown and exits asked for.
WatchRun feed(const QList<double>& temps, quint64 vram = 1ull << 33) {
  WatchRun run;
  int i = 0;
  WatchdogSeams seams;
  // Captures i by reference, so each check sees the reading of the current pass; value() gives 0
  // for an index outside the list.
  seams.cpuTemp = [&] { return temps.value(i); };
  seams.freeVram = [vram] { return vram; };
  seams.log = [&](bool, const QString& t) { run.lines << t; };
  seams.quit = [&](int code) { run.quits << code; };
  PerformanceTest dog(seams);
  // Stops at the first exit request: with {93, 93, 93, 96} the fourth check asks to exit and opens
  // no box, so three are counted.
  for (i = 0; i < temps.size() && run.quits.isEmpty(); ++i) {
    // Both boxes are hidden before each check, so a visible box afterwards was opened by this
    // check and is not counted twice.
    dog.overheatBox->hide();
    dog.warningBox->hide();
    dog.onGetMsg();
    run.overheatShown += dog.overheatBox->isVisible();
    run.warningShown += dog.warningBox->isVisible();
    if (dog.overheatBox->isVisible()) run.lastOverheatText = dog.overheatBox->text();
  }
  dog.overheatBox->hide();
  dog.warningBox->hide();
  return run;
}
}  // namespace

TEST(Watchdog, OverheatSequences) {
  struct Case {
    const char* name;
    QList<double> temps;
    int overheatBoxes;
    int warningBoxes;
    bool quits;
  } cases[] = {
      {"three hot then very hot ends at once", {93, 93, 93, 96}, 3, 0, true},
      {"very hot three times only warns", {96, 96, 96}, 3, 0, false},
      {"fourth very hot ends", {96, 96, 96, 96}, 3, 0, true},
      {"a cool reading resets the count", {93, 88, 93, 80, 96}, 3, 1, false},
      {"warm only warns", {86, 90}, 0, 2, false},
  };
  for (const Case& c : cases) {
    const WatchRun run = feed(c.temps);
    EXPECT_EQ(run.overheatShown, c.overheatBoxes) << c.name;
    EXPECT_EQ(run.warningShown, c.warningBoxes) << c.name;
    EXPECT_EQ(!run.quits.isEmpty(), c.quits) << c.name;
    if (c.quits) EXPECT_EQ(run.quits.first(), -1) << c.name;
  }
}

TEST(Watchdog, ReadingsAndLines) {
  const WatchRun hot = feed({92.5});
  EXPECT_TRUE(hot.lastOverheatText.contains(QStringLiteral("CPU温度为92.5度"))) << hot.lastOverheatText.toStdString();
  EXPECT_TRUE(hot.lines.contains(QStringLiteral("tempture:92.5摄氏度")));
  EXPECT_TRUE(hot.lines.contains(QStringLiteral("GPU VARM:8589934592Bytes")));

  // A reading of 1.0 degrees is logged as failed, just like 0 bytes of memory, and neither opens a
  // box.
  const WatchRun unreadable = feed({1.0}, 0);
  EXPECT_TRUE(unreadable.lines.contains(QStringLiteral("tempture: Failed")));
  EXPECT_TRUE(unreadable.lines.contains(QStringLiteral("GPU VARM: Failed")));
  EXPECT_EQ(unreadable.overheatShown + unreadable.warningShown, 0);

  // 50 degrees is below the warm range, so the single warning comes from the 1024 free bytes.
  const WatchRun lowVram = feed({50}, 1024);
  EXPECT_EQ(lowVram.warningShown, 1);
}

TEST(Watchdog, ClosingTheOverheatBoxQuitsThroughTheApplication) {
  QList<int> quits;
  WatchdogSeams seams;
  seams.cpuTemp = [] { return 93.0; };
  seams.freeVram = [] { return quint64(1) << 33; };
  seams.log = [](bool, const QString&) {};
  seams.quit = [&](int code) { quits << code; };
  PerformanceTest dog(seams);
  dog.onGetMsg();
  ASSERT_TRUE(dog.overheatBox->isVisible());
  dog.overheatBox->done(QMessageBox::Yes);
  EXPECT_EQ(quits, QList<int>{-1});
}

TEST(Watchdog, WithoutSensorsItLogsOnceAndStaysIdle) {
  QStringList lines;
  int reads = 0;
  WatchdogSeams seams;
  seams.intervalMs = 10;
  seams.cpuTemp = [&] { ++reads; return 0.0; };
  seams.freeVram = [] { return quint64(0); };
  seams.log = [&](bool, const QString& t) { lines << t; };
  seams.quit = [](int) {};
  PerformanceTestController controller(seams);
  controller.startCheck();
  controller.startCheck();
  QEventLoop loop;
  // 200 ms would leave room for about twenty cycles of 10 ms, so two reads show that no timer ran.
  QTimer::singleShot(200, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(lines.size(), 1);
  EXPECT_EQ(reads, 2);  // the two start checks, no timer cycles
}
