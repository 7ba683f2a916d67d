// Start-up of the real client against a bare QtWebEngine program loading the same local page:
// time from process start to the page's load event, and the memory (PSS) of the whole process
// tree 5 s after it. Several interleaved runs, each with a fresh HOME; medians and ratios, with
// the load average (--compare <binary> adds another build of the client as a third side, to
// measure a change before and after in the same run; --timeline <runs> prints instead where a
// returning user's start spends its time: the client's own start-up log lines and its page
// request, beside the bare program's). Both sides show the page in a window of the screen's
// available size, as the client sizes its windows from the screen: run it on the screen a user
// has (1920x1080).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <QtWebEngine/qtwebengineglobal.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QSet>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include "../common/BenchRounds.h"
#include "../page/PageServer.h"

namespace {
constexpr int kSettleMs = 5000;

// The page tells the server when its load event fired.
const char* kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>lesson</title>
<style>body { font-family: sans-serif; margin: 40px; } .card { border: 1px solid #ccc; padding: 12px; margin: 8px; }</style>
</head><body><h1>Lessons</h1>
<div class="card">Mathematics 09:00</div><div class="card">English 10:30</div><div class="card">Physics 14:00</div>
<script>
window.addEventListener("load", function () { fetch("/loaded?" + Date.now(), { cache: "no-store" }); });
</script></body></html>)";

// The reference: one window of the screen's available size whose page area is the client's
// (below a title bar's height), with one WebEngineView on the page.
int runBare(int argc, char** argv, const QString& url) {
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QtWebEngine::initialize();
  QGuiApplication app(argc, argv);
  QQmlApplicationEngine engine;
  engine.rootContext()->setContextProperty(QStringLiteral("pageUrl"), url);
  engine.loadData(R"(
    import QtQuick 2.15
    import QtQuick.Window 2.15
    import QtWebEngine 1.10
    Window {
      width: Screen.desktopAvailableWidth; height: Screen.desktopAvailableHeight; visible: true
      WebEngineView { x: 0; y: 30; width: parent.width; height: parent.height - 30; url: pageUrl }
    })");
  return app.exec();
}

struct Sample {
  double loadMs = 0;
  double pssMiB = 0;
  double requestedMs = -1;  // when the page itself was asked for
  // The client's start-up log lines, in order, each with its time after the start.
  QList<QPair<QString, double>> steps;
};

// "[2026-12-18 09:34:16.123][thread 1][info] : [Other_Type] 启动：..." -> the text and its time.
QList<QPair<QString, double>> clientSteps(const QString& home, qint64 startedWallMs) {
  QList<QPair<QString, double>> steps;
  QDirIterator it(home + "/.config", {"KVRApp_*.log"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    // Only the last start: from its first line on.
    int from = 0;
    for (int i = 0; i < lines.size(); ++i)
      if (lines[i].contains(QStringLiteral("启动：初始化cef"))) from = i;
    for (int i = from; i < lines.size(); ++i) {
      const QString& line = lines[i];
      if (!line.startsWith('[') || line.size() < 25) continue;
      const QDateTime at = QDateTime::fromString(line.mid(1, 23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
      const int text = line.indexOf(QStringLiteral("] : "));
      if (!at.isValid() || text < 0) continue;
      QString what = line.mid(text + 4).trimmed();
      if (what.contains(QStringLiteral("K_V_R_S app_start_time"))) what = QStringLiteral("K_V_R_S app_start_time");
      steps << qMakePair(what, static_cast<double>(at.toMSecsSinceEpoch() - startedWallMs));
    }
  }
  return steps;
}

void prepareClientHome(const QString& home, const QString& base) {
  const QString root = home + "/.config/tessarin/kelvorin";
  QDir().mkpath(root + "/config");
  // A returning user: settings written, model known, no cache to clear.
  QSettings s(root + "/config/config.ini", QSettings::IniFormat);
  s.setIniCodec("UTF-8");
  s.setValue("Init/IsInit", "true");
  s.setValue("Init/Version", "5.1.5");
  s.setValue("Init/H5Guid", "");
  s.setValue("Browser/ClearData", "false");
  s.setValue("Browser/MainUrl", base + "qt4/");
  s.setValue("System/MacModel", "Bench Machine");
  s.sync();
  // Every service address on the local server, so nothing leaves the machine.
  QFile ini(root + "/deployment.ini");
  ini.open(QIODevice::WriteOnly);
  ini.write(QStringLiteral("[Api]\nMainBase=%1\nSecondaryBase=%1\nTestBase=%1\n[Upload]\nHost=%1\n"
                           "[Network]\nPingUrl=%1ping\nGateway=127.0.0.1\nDnsServer=127.0.0.1\n"
                           "[Storage]\nRegionalEndpoint=%1\nAccelerationEndpoint=%1\nLogBucketUrl=%1\n"
                           "[Time]\nServers=127.0.0.1:9\nDaytimeServer=127.0.0.1:9\nHttpDateUrl=%1\n"
                           "[Update]\nFileHostPrefix=%1\n")
                .arg(base)
                .toUtf8());
}

void endTree(QProcess& child) {
  const QList<int> tree = kvr::bench::processTree(static_cast<int>(child.processId()));
  ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
  if (!child.waitForFinished(15000)) {
    child.kill();
    child.waitForFinished(5000);
  }
  for (int pid : tree)
    if (pid != child.processId()) ::kill(pid, SIGKILL);
}

// `home` is a fresh folder for a first start, or one an earlier start has used (its caches warm).
bool runOnce(const QString& program, const QStringList& args, bool client, kvr::bench::PageServer& server,
             const QTemporaryDir& home, Sample& out) {
  const QString base = server.baseUrl();
  if (client && !QFile::exists(home.path() + "/.config/tessarin/kelvorin/deployment.ini"))
    prepareClientHome(home.path(), base);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home.path());
  env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
  env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
  env.insert("XDG_CACHE_HOME", home.path() + "/.cache");
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  const QString output = home.path() + "/output.txt";
  child.setStandardOutputFile(output);
  server.forget("/loaded");
  server.forget("/qt4/");
  const qint64 started = server.clock.elapsed();
  const qint64 startedWall = QDateTime::currentMSecsSinceEpoch();
  child.start(program, args);
  if (!child.waitForStarted(10000)) return false;
  qint64 loaded = -1;
  bool ended = false;
  for (int waited = 0; waited < 120000 && loaded < 0 && !ended; waited += 5) {
    ended = child.waitForFinished(5);
    loaded = server.askedAt("/loaded");
  }
  if (loaded < 0) {
    std::fprintf(stderr, "%s: the page never loaded%s\n", client ? "client" : "bare",
                 ended ? qPrintable(QStringLiteral(" (it ended: status %1, code %2)").arg(child.exitStatus()).arg(child.exitCode()))
                       : "");
    QFile out(output);
    if (out.open(QIODevice::ReadOnly)) std::fprintf(stderr, "%s\n", out.readAll().right(3000).constData());
    endTree(child);
    return false;
  }
  out.loadMs = static_cast<double>(loaded - started);
  const qint64 requested = server.askedAt("/qt4/");
  out.requestedMs = requested < 0 ? -1 : static_cast<double>(requested - started);
  QThread::msleep(kSettleMs);
  out.pssMiB = kvr::bench::treePssKiB(static_cast<int>(child.processId())) / 1024.0;
  endTree(child);
  // What the client logged until its page had loaded (the rest is its ending).
  if (client)
    for (const auto& step : clientSteps(home.path(), startedWall))
      if (step.second <= out.loadMs) out.steps << step;
  return true;
}

// A returning user's start, step by step: the median time of each of the client's start-up log
// lines, of the page request and of the load event, beside the bare program's.
int printTimeline(int runs, const std::function<bool(int, Sample&)>& start) {
  QList<QString> order;
  QHash<QString, QList<double>> at;
  QList<double> requested[2], loaded[2];
  for (int r = 0; r < runs; ++r) {
    for (int k = 0; k < 2; ++k) {
      const int side = (k + r) % 2;
      Sample s;
      if (!start(side, s)) return 1;
      requested[side] << s.requestedMs;
      loaded[side] << s.loadMs;
      QSet<QString> seen;
      for (const auto& step : s.steps) {
        if (seen.contains(step.first)) continue;
        seen.insert(step.first);
        if (!order.contains(step.first)) order << step.first;
        at[step.first] << step.second;
      }
    }
  }
  using kvr::bench::median;
  std::printf("Returning user's start, medians of %d runs (ms after the process started)\n", runs);
  for (const QString& what : order)
    std::printf("%8.0f  %s\n", median(at[what]), what.toUtf8().constData());
  std::printf("%8.0f  page requested\n%8.0f  page loaded\n", median(requested[0]), median(loaded[0]));
  std::printf("bare QtWebEngine: page requested %.0f, loaded %.0f\n", median(requested[1]), median(loaded[1]));
  kvr::bench::printLoad("end");
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && !std::strcmp(argv[1], "--bare")) {
    char* args[] = {argv[0], nullptr};
    int n = 1;
    return runBare(n, args, QString::fromLocal8Bit(argv[2]));
  }
  int runs = 5;
  QString clientBinary = QStringLiteral(KVR_CLIENT_BINARY);
  QString otherBinary;  // --compare: another build of the client (say, before a change), interleaved
  int timelineRuns = 0;  // --timeline <runs>: where a returning user's start spends its time
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--client")) clientBinary = QString::fromLocal8Bit(argv[i + 1]);
    if (!std::strcmp(argv[i], "--compare")) otherBinary = QString::fromLocal8Bit(argv[i + 1]);
    if (!std::strcmp(argv[i], "--timeline")) timelineRuns = std::max(1, std::atoi(argv[i + 1]));
  }

  QCoreApplication app(argc, argv);
  QTemporaryDir site;
  QDir(site.path()).mkpath("qt4");
  QFile page(site.filePath("qt4/index.html"));
  page.open(QIODevice::WriteOnly);
  page.write(kPage);
  page.close();
  kvr::bench::PageServer server(site.path());
  server.clock.start();
  const QString url = server.baseUrl() + "qt4/";

  // Side 0 the client, 1 the bare program, 2 the other build when given.
  const int sides = otherBinary.isEmpty() ? 2 : 3;
  const char* names[] = {"client", "bare QtWebEngine", "compared client"};
  // First starts (fresh HOME each time) and a returning user's starts (one HOME per side, used
  // once before measuring: shader, QML and browser caches as a user has them every day).
  QTemporaryDir warmHome[3];
  auto start = [&](int side, const QTemporaryDir& home, Sample& s) {
    if (side == 1) return runOnce(QCoreApplication::applicationFilePath(), {"--bare", url}, false, server, home, s);
    return runOnce(side == 0 ? clientBinary : otherBinary, {}, true, server, home, s);
  };
  for (int side = 0; side < sides; ++side) {
    Sample s;
    if (!start(side, warmHome[side], s)) return 1;
  }
  if (timelineRuns > 0)
    return printTimeline(timelineRuns, [&](int side, Sample& s) { return start(side, warmHome[side], s); });
  kvr::bench::printLoad("start");
  QList<double> load[2][3], pss[2][3];  // [first start / returning][side]
  for (int r = 0; r < runs; ++r) {
    for (int warm = 0; warm < 2; ++warm) {
      for (int k = 0; k < sides; ++k) {
        const int side = (k + r) % sides;  // turn which side goes first
        Sample s;
        QTemporaryDir fresh;
        if (!start(side, warm ? warmHome[side] : fresh, s)) return 1;
        load[warm][side] << s.loadMs;
        pss[warm][side] << s.pssMiB;
        std::fprintf(stderr, "run %d %s %s: %.0f ms, %.1f MiB (load %s)\n", r + 1, warm ? "returning" : "first",
                     names[side], s.loadMs, s.pssMiB, kvr::bench::loadAverage().c_str());
      }
    }
  }
  using kvr::bench::median;
  std::printf("Start-up: start to the page's load event, PSS of the process tree %d s later; medians of %d runs\n",
              kSettleMs / 1000, runs);
  std::printf("%-40s %12s %12s\n", "", "load ms", "PSS MiB");
  double rl[2][3], rm[2][3];
  for (int warm = 0; warm < 2; ++warm) {
    const char* kind = warm ? "returning" : "first start";
    const double bl = median(load[warm][1]), bm = median(pss[warm][1]);
    for (int side = 0; side < sides; ++side) {
      const double l = median(load[warm][side]), m = median(pss[warm][side]);
      std::printf("%-40s %12.0f %12.1f\n", QStringLiteral("%1, %2").arg(names[side], kind).toUtf8().constData(), l, m);
      rl[warm][side] = bl > 0 ? l / bl : 0;
      rm[warm][side] = bm > 0 ? m / bm : 0;
    }
  }
  for (int side = 0; side < sides; ++side) {
    if (side == 1) continue;
    for (int warm = 0; warm < 2; ++warm)
      std::printf("ratio %s/bare, %s: load %.2fx  memory %.2fx\n", names[side], warm ? "returning" : "first start",
                  rl[warm][side], rm[warm][side]);
  }
  // The returning user is the start a user has every day; the first start is reported beside it.
  std::printf("target load <= 1.8x, returning: %s\n", rl[1][0] <= 1.8 ? "met" : "NOT met");
  std::printf("target memory <= 1.2x, returning: %s\n", rm[1][0] <= 1.2 ? "met" : "NOT met");
  kvr::bench::printLoad("end");
  return 0;
}
