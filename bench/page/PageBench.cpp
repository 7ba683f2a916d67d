// Page request round trips through the client's browser, bridge and request dispatcher, against
// a bare QtWebEngine program answering the same page over QWebChannel; and how often the main
// thread wakes while the loaded page is idle. Each side runs in a child process of its own
// (the engine starts once per process), interleaved; medians are printed with the ratios.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include <QtWebEngine/qtwebengineglobal.h>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMultiHash>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include "../common/BenchRounds.h"
#include "CefApp.h"
#include "DirHelper.h"
#include "KVRConfig.h"
#include "KVRMsgId.h"
#include "KVRUserInfo.h"
#include "KvrQmlResources.h"
#include "PageServer.h"
#include "QCefApp.h"
#include "QCefClient.h"
#include "QCefContext.h"
#include "QCefView.h"
#include "QMLNotify.h"
#include "TSpdlog.h"
#include "Tools.h"

namespace {
constexpr int kRoundTrips = 1000;
// The page drops the times of the first 50 answers, so 1050 requests leave 1000 samples; in sorted
// order p50 is sample 500 and p99 is sample 990, counted from 0. The work figures do include the
// warm-up and are divided by 1050.
constexpr int kWarmUp = 50;
// Both the length of the idle wait and the divisor in finish, so counts must be taken over exactly
// this window for the printed rates to hold.
constexpr int kIdleMs = 5000;

// The same page for both sides: kvrqml.js numbers the requests and receives the answers.
const char* kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="/kvrqml.js"></script>
<script>
function report(text) { window.callQML("r", "bench://" + text); }
function run(count, warmUp) {
  var times = [], t0 = 0, n = 0;
  function one() {
    t0 = performance.now();
    qtQuery({ request: "jsVersion://", onSuccess: done, onFailure: function () { report("failed"); } });
  }
  function done() {
    if (n++ >= warmUp) times.push(performance.now() - t0);
    if (n < count + warmUp) { one(); return; }
    times.sort(function (a, b) { return a - b; });
    var at = function (q) { return times[Math.min(times.length - 1, Math.floor(q * times.length))]; };
    report(JSON.stringify({ p50: at(0.5), p99: at(0.99) }));
  }
  one();
}
window.addEventListener("load", function () {
  var wait = function () { if (window.callQML) run(COUNT, WARMUP); else setTimeout(wait, 20); };
  setTimeout(wait, 300);
});
</script></head><body>bench page</body></html>)";

// Main-thread wake-ups: the thread's context switches.
qint64 mainThreadSwitches() {
  // On Linux the main thread's id equals the process id, so this path names the main thread
  // whichever thread asks. The counters run from the thread's start, so callers subtract two
  // readings. Both prefixes are tested because a line beginning with "nonvoluntary" does not begin
  // with "voluntary".
  QFile f(QStringLiteral("/proc/self/task/%1/status").arg(::getpid()));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  qint64 n = 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
      n += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
  return n;
}

// CPU time of the whole process (all threads), in milliseconds.
double processCpuMs() {
  // The kernel reports these times in clock ticks. At 100 ticks per second one tick is 10 ms, or
  // 0.2 % of the idle window, which is then the finest step the CPU figure can show.
  QFile f(QStringLiteral("/proc/self/stat"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = f.readAll();
  // The program name stands in parentheses and may hold spaces itself, so the split starts two
  // characters after the last closing one. Index 0 is then field 3, the state, which puts field 14
  // at index 11.
  const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
  // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
  return (rest.value(11).toDouble() + rest.value(12).toDouble()) * 1000.0 / ::sysconf(_SC_CLK_TCK);
}

// CPU time of the calling thread, in microseconds.
double threadCpuUs() {
  // The clock belongs to the calling thread, so the two readings of a difference must be taken on
  // the same thread.
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// CPU time of this process and every process below it (the engine's helpers), in
// microseconds; the helpers are alive while this is read.
double treeCpuUs() {
  // Works in two passes: the first records the parent of each process that can be read, the second
  // walks down from this process and adds up user and system time.
  double sum = 0;
  QList<qint64> pids{::getpid()};
  QMultiHash<qint64, qint64> children;
  for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool ok = false;
    const qint64 pid = name.toLongLong(&ok);
    // Entries of /proc that are not plain numbers are not processes.
    if (!ok) continue;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    // A process can end between the listing and this open; it is then left out.
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = f.readAll();
    const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
    children.insert(rest.value(1).toLongLong(), pid);  // the parent is field 4, 2 after the name
  }
  // The list grows while it is walked, so the loop uses an index and asks for the size each time.
  // With 10 as this process, 11 and 12 its children and 13 a child of 12, the walk goes through
  // all four, parents first.
  for (int i = 0; i < pids.size(); ++i) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pids[i]));
    if (f.open(QIODevice::ReadOnly)) {
      const QByteArray text = f.readAll();
      const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
      // Ticks become microseconds here. At 100 ticks per second one tick is 10000 us, about 9.5 us
      // per trip when spread over 1050 trips.
      sum += (rest.value(11).toDouble() + rest.value(12).toDouble()) * 1e6 / ::sysconf(_SC_CLK_TCK);
    }
    pids << children.values(pids[i]);
  }
  return sum;
}

// Work per round trip: the main thread's CPU time and that of the whole process tree, from
// the first request to the report.
struct WorkMeter {
  bool started = false;
  double main0 = 0, tree0 = 0;
  // Called for each message but takes the starting values at the first one, so the time spent
  // loading the page stays out of the result.
  void onRequest() {
    if (started) return;
    started = true;
    main0 = threadCpuUs();
    tree0 = treeCpuUs();
  }
  // Call this as soon as the report arrives, before any wait, or the idle time would be charged to
  // the trips. The thread clock is read ahead of the tree scan, which keeps the cost of this
  // closing scan out of mainUs.
  void into(QJsonObject& round, int trips) const {
    round["mainUs"] = (threadCpuUs() - main0) / trips;
    round["treeUs"] = (treeCpuUs() - tree0) / trips;
  }
};

// Runs a nested event loop instead of sleeping, so timers and the browser engine go on working as
// they would in an idle program. Other handlers can therefore run before it returns.
void wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Prints the child's result line and ends the process without tearing the engine down.
[[noreturn]] void finish(const QJsonObject& round, int pumps, qint64 switches, double cpuMs) {
  // Copies the page's own figures and adds the idle ones as rates: 250 ms of CPU in the 5000 ms
  // window is 5 %, and 50 switches are 10 per second.
  QJsonObject out = round;
  out["cpu"] = cpuMs * 100.0 / kIdleMs;
  out["wakeups"] = switches * 1000.0 / kIdleMs;
  out["pumps"] = pumps * 1000.0 / kIdleMs;
  std::printf("RESULT %s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
  // _exit does not flush stdio buffers, and stdout is a pipe to the parent here, so without this
  // flush the result line would be lost.
  std::fflush(stdout);
  ::_exit(0);
}

// Stands in for the plain view to count its timer calls. It passes each call on to the base class,
// so the pumping itself goes on as before; the idle figure is the difference of two readings of
// pumps.
class CountingView : public QCefView {
 public:
  int pumps = 0;

 protected:
  void onCefTimer() override {
    ++pumps;
    QCefView::onCefTimer();
  }
};

// Provider for qmlRegisterSingletonType. The engine would otherwise take ownership of the returned
// object and delete it at its own end, although it is the process-wide instance that C++ code also
// uses.
template <typename T>
QObject* shared(QQmlEngine*, QJSEngine*) {
  QObject* instance = T::getInstance();
  QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
  return instance;
}

// Cuts the 8 characters of the prefix and parses the rest, the JSON object with p50 and p99 that
// the page built.
QJsonObject resultOf(const QString& request) {
  return QJsonDocument::fromJson(request.mid(QStringLiteral("bench://").size()).toUtf8()).object();
}

// The client's road: the first browser as start-up opens it, the page bridge and the request
// dispatcher of the main window.
int runClient(int argc, char** argv, const QString& url) {
  QCoreApplication::setOrganizationName(QStringLiteral("tessarin"));
  QCoreApplication::setApplicationName(QStringLiteral("kelvorin"));
  const QString log = DirHelper::getInstance()->logPath() + QStringLiteral("/bench.log");
  TSpdlog::registerLog(log.toUtf8().constData(), log.toUtf8().constData());
  KVRConfig::getInstance();  // writes the first-run defaults, which name the service's page
  {
    // Leaving this block destroys the QSettings, which writes pending changes to config.ini before
    // the browser is started. The defaults have to be there first, or they could replace the
    // page's address again.
    QSettings s(DirHelper::getInstance()->configPath() + QStringLiteral("/config.ini"), QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    s.setValue(QStringLiteral("Browser/MainUrl"), url);
  }
  auto* context = new QCefContext;
  // A result of 0 or more ends this process before a QApplication exists; only a negative one lets
  // the start go on.
  if (context->initCef(argc, argv) >= 0) return 2;
  QApplication app(argc, argv);
  kvr::initQmlResources();
  qmlRegisterSingletonType<KVRMsgId>("KVRMsgId", 1, 0, "KVRMsgId", shared<KVRMsgId>);
  qmlRegisterSingletonType<KVRUserInfo>("KVRUserInfo", 1, 0, "KVRUserInfo", shared<KVRUserInfo>);

  QWindow shell;
  shell.setGeometry(0, 0, 900, 700);
  shell.show();
  CountingView view;
  CefRefPtr<QCefClient> client =
      context->app()->addBrowser(nullptr, QStringLiteral("QCefView"), false, KVRConfig::getInstance()->getMainUrl(),
                                 800, 600, 0, 0);
  if (!client) return 2;
  view.init(client, &shell, context);

  QQmlEngine engine;
  // These names must be set before the component is created, since its QML looks them up then;
  // cppCef is the target of the Connections below.
  engine.rootContext()->setContextProperty(QStringLiteral("cppCef"), &view);
  engine.rootContext()->setContextProperty(QStringLiteral("cppConfigFile"), KVRConfig::getInstance());
  engine.rootContext()->setContextProperty(QStringLiteral("cppLog"), TSpdlog::getInstance());
  engine.rootContext()->setContextProperty(QStringLiteral("cppTool"), Tools::getInstance());
  engine.rootContext()->setContextProperty(QStringLiteral("cppNotify"), QMLNotify::getInstance());
  QQmlComponent component(&engine);
  // KVRWebView is used without an import, so it is looked up in the folder of the URL given with
  // the text. That is why the URL names a file inside qrc:/kvr_controls. The Connections object
  // hands each page message to the dispatcher's route function, which is the road being timed.
  component.setData(R"(
    import QtQuick 2.15
    KVRWebView {
      id: m_webview
      Connections {
        target: cppCef
        function onSgWebMsgReceived(msg) { m_webview.route(msg) }
      }
    })",
                    QUrl(QStringLiteral("qrc:/kvr_controls/BenchHost.qml")));
  // Declared after the engine and the view, so it is destroyed before both. A QML error leaves it
  // null, and the component's error text is the only hint of the cause.
  std::unique_ptr<QObject> dispatcher(component.create());
  if (!dispatcher) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return 2;
  }

  WorkMeter work;
  // The lambda holds references to locals of this function; they stay alive because the messages
  // are handled while app.exec below is still running.
  QObject::connect(&view, &QCefView::sgWebMsgReceived, [&](const QString& msg) {
    work.onRequest();
    // The bench's own hook: parse only its control texts, so the timed road carries no extra work.
    if (!msg.contains(QLatin1String("bench://"))) return;
    // The search above only finds the text somewhere in the message. The request field decides
    // whether it really is a report.
    const QString request = QJsonDocument::fromJson(msg.toUtf8()).object().value("request").toString();
    if (!request.startsWith(QLatin1String("bench://"))) return;
    QJsonObject round = resultOf(request);
    work.into(round, kRoundTrips + kWarmUp);
    // One second lets the work left over from the round trips die down, so the readings that
    // follow start from a quiet program.
    wait(1000);
    const int pumps = view.pumps;
    const qint64 switches = mainThreadSwitches();
    const double cpu = processCpuMs();
    wait(kIdleMs);
    finish(round, view.pumps - pumps, mainThreadSwitches() - switches, processCpuMs() - cpu);
  });
  return app.exec();
}

// The reference: one WebEngineView and a QWebChannel object answering in the main world.
class BareHost : public QObject {
  Q_OBJECT
 public:
  std::function<void(const QString&)> onReport;
  WorkMeter work;
 public slots:
  void request(const QString& id, const QString& request) {
    work.onRequest();
    if (request.startsWith(QLatin1String("bench://"))) {
      onReport(request);
      return;
    }
    emit reply(QStringLiteral("{\"request\":\"%1\",\"status\":\"success\",\"successMsg\":\"5.1.5\"}").arg(request));
  }
 signals:
  void reply(const QString& text);
};

int runBare(int argc, char** argv, const QString& url) {
  // Chromium does not start as root with its sandbox on. The variable must be set before the
  // engine is initialised.
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // The shared-context attribute and QtWebEngine::initialize both have to come before the
  // QApplication is constructed.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QtWebEngine::initialize();
  QApplication app(argc, argv);
  QFile channelJs(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  channelJs.open(QIODevice::ReadOnly);
  // The channel library comes first because the lines after it use QWebChannel at once. callQML
  // appears only when the channel has connected, which is why the page polls for it every 20 ms
  // before it starts the run.
  const QString shim = QString::fromUtf8(channelJs.readAll()) + QStringLiteral(R"(
    new QWebChannel(qt.webChannelTransport, function (channel) {
      var host = channel.objects.host;
      host.reply.connect(function (text) { window.qtQueryCallback(JSON.parse(text)); });
      window.callQML = function (id, request) { host.request(id, request); };
    });)");
  BareHost host;
  QQmlApplicationEngine engine;
  engine.rootContext()->setContextProperty(QStringLiteral("host"), &host);
  engine.rootContext()->setContextProperty(QStringLiteral("shim"), shim);
  engine.rootContext()->setContextProperty(QStringLiteral("pageUrl"), url);
  // The context properties above must already be set, as shim and pageUrl are read while this QML
  // is created. The script runs in the main world because the page's own scripts must see
  // window.callQML; an isolated world has separate script globals.
  engine.loadData(R"(
    import QtQuick 2.15
    import QtQuick.Window 2.15
    import QtWebEngine 1.10
    import QtWebChannel 1.15
    Window {
      width: 800; height: 600; visible: true
      WebChannel { id: channel }
      WebEngineView {
        anchors.fill: parent
        webChannel: channel
        userScripts: [ WebEngineScript {
          injectionPoint: WebEngineScript.DocumentReady
          worldId: WebEngineScript.MainWorld
          sourceCode: shim
        } ]
        url: pageUrl
      }
      Component.onCompleted: channel.registerObject("host", host)
    })");
  // Setting this after loadData is early enough, since calls from the page arrive through the
  // event loop that starts with app.exec. The steps and waits mirror the client's, so that both
  // idle windows are comparable; pumps is 0 because this side has no such timer.
  host.onReport = [&](const QString& request) {
    QJsonObject round = resultOf(request);
    host.work.into(round, kRoundTrips + kWarmUp);
    wait(1000);
    const qint64 switches = mainThreadSwitches();
    const double cpu = processCpuMs();
    wait(kIdleMs);
    finish(round, 0, mainThreadSwitches() - switches, processCpuMs() - cpu);
  };
  return app.exec();
}

struct Result {
  // runChild fills this by position, so a new or moved field needs the same change in its
  // initialiser list.
  double p50 = 0, p99 = 0, wakeups = 0, pumps = 0, cpu = 0, mainUs = 0, treeUs = 0;
};

bool runChild(const QString& mode, const QString& url, Result& out) {
  // A fresh home for each child keeps settings and caches of one run from speeding up the next. It
  // is declared before the process object and so is removed after it.
  QTemporaryDir home;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home.path());
  env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
  env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
  env.insert("XDG_CACHE_HOME", home.path() + "/.cache");
  child.setProcessEnvironment(env);
  // Error output goes straight to the terminal, while stdout stays captured for the result line.
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(), {mode, url});
  // Three minutes cover start-up, the round trips and the idle window. On a timeout the child is
  // killed and then waited for, so that it is gone before its home folder is deleted.
  if (!child.waitForFinished(180000)) {
    child.kill();
    child.waitForFinished();
    std::fprintf(stderr, "%s: no result in time\n", qPrintable(mode));
    return false;
  }
  for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
    // Other output on stdout is skipped; the first line with the prefix counts, and 7 is the
    // length of that prefix with its space.
    if (!line.startsWith("RESULT ")) continue;
    const QJsonObject o = QJsonDocument::fromJson(line.mid(7)).object();
    out = {o["p50"].toDouble(),   o["p99"].toDouble(),    o["wakeups"].toDouble(), o["pumps"].toDouble(),
           o["cpu"].toDouble(),   o["mainUs"].toDouble(), o["treeUs"].toDouble()};
    return true;
  }
  std::fprintf(stderr, "%s: ended without a result (exit %d)\n", qPrintable(mode), child.exitCode());
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && !std::strcmp(argv[1], "--client")) {
    // The engine gets an argument list with the program name alone, so it does not see the mode
    // and the address.
    char* args[] = {argv[0], nullptr};
    int n = 1;
    return runClient(n, args, QString::fromLocal8Bit(argv[2]));
  }
  if (argc >= 3 && !std::strcmp(argv[1], "--bare")) {
    char* args[] = {argv[0], nullptr};
    int n = 1;
    return runBare(n, args, QString::fromLocal8Bit(argv[2]));
  }
  int runs = 3;
  // Stops one short of the end so that a value always follows the option. Zero, negative or
  // non-numeric values end up as 1 run.
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));

  QCoreApplication app(argc, argv);
  QTemporaryDir site;
  QFile page(site.filePath("page.html"));
  page.open(QIODevice::WriteOnly);
  // The replacement is case-sensitive, so it touches the call run(COUNT, WARMUP) and leaves the
  // script's count and warmUp names alone. The page then calls run(1000, 50).
  page.write(QByteArray(kPage)
                 .replace("COUNT", QByteArray::number(kRoundTrips))
                 .replace("WARMUP", QByteArray::number(kWarmUp)));
  // Closing flushes the page to disk before the server can be asked for it.
  page.close();
  QFile::copy(QStringLiteral(KVR_RESOURCES_DIR "/res/qchannel-js/kvrqml.js"), site.filePath("kvrqml.js"));
  kvr::bench::PageServer server(site.path());
  const QString url = server.baseUrl() + "page.html";

  QList<double> p50[2], p99[2], wake[2], pumps[2], cpu[2], mainUs[2], treeUs[2];
  const char* modes[2] = {"--client", "--bare"};
  for (int r = 0; r < runs; ++r) {
    for (int k = 0; k < 2; ++k) {
      // Index 0 is the client and 1 the bare side. Run 0 goes client, bare; run 1 goes bare,
      // client; so slow drift of the machine does not always hit the same side.
      const int side = (r % 2) ? 1 - k : k;  // alternate which side goes first
      Result res;
      // One failed child ends the benchmark, so the medians rest on the full number of runs for
      // both sides.
      if (!runChild(QString::fromLatin1(modes[side]), url, res)) return 1;
      p50[side] << res.p50;
      p99[side] << res.p99;
      wake[side] << res.wakeups;
      pumps[side] << res.pumps;
      cpu[side] << res.cpu;
      mainUs[side] << res.mainUs;
      treeUs[side] << res.treeUs;
    }
  }
  using kvr::bench::median;
  const double c50 = median(p50[0]), c99 = median(p99[0]), b50 = median(p50[1]), b99 = median(p99[1]);
  const double cWake = median(wake[0]), bWake = median(wake[1]), cPumps = median(pumps[0]);
  std::printf("Page round trips: %d sequential \"jsVersion://\" requests, medians of %d interleaved runs\n",
              kRoundTrips, runs);
  std::printf("Idle: %d s with the page loaded; wake-ups are the main thread's context switches (the engine's\n"
              "own included), pumps are the client's CefDoMessageLoopWork calls.\n",
              kIdleMs / 1000);
  std::printf("%-30s %8s %8s %16s %10s %10s\n", "", "p50 ms", "p99 ms", "idle wake-ups/s", "pumps/s", "idle CPU %");
  std::printf("%-30s %8.3f %8.3f %16.1f %10.1f %10.2f\n", "client (browser+dispatcher)", c50, c99, cWake, cPumps,
              median(cpu[0]));
  std::printf("%-30s %8.3f %8.3f %16.1f %10s %10.2f\n", "bare QtWebEngine+QWebChannel", b50, b99, bWake, "-",
              median(cpu[1]));
  std::printf("CPU per round trip (us): main thread / whole process tree: client %.1f / %.1f, bare %.1f / %.1f\n",
              median(mainUs[0]), median(treeUs[0]), median(mainUs[1]), median(treeUs[1]));
  // The test avoids a division by zero. With a client p99 of 1.5 ms and a bare one of 0.5 ms the
  // ratio is 3.00, inside the limit of 4.
  const double r50 = b50 > 0 ? c50 / b50 : 0, r99 = b99 > 0 ? c99 / b99 : 0;
  std::printf("ratio client/bare: p50 %.2fx  p99 %.2fx  (load average %s)\n", r50, r99,
              kvr::bench::loadAverage().c_str());
  std::printf("target p99 <= 2 ms: %s; p99 <= 4x bare: %s\n", c99 <= 2.0 ? "met" : "NOT met",
              r99 <= 4.0 ? "met" : "NOT met");
  // The bare side's wake-ups serve as the engine's own share. With 62 per second against 60 the
  // client adds 2, and with 3 pumps per second both parts are below 5.
  std::printf("target < 5 idle wake-ups/s of the client's own (pumps %.1f/s, main-thread wake-ups above bare %.1f/s): %s\n",
              cPumps, cWake - bWake, (cPumps < 5.0 && cWake - bWake < 5.0) ? "met" : "NOT met");
  // The exit code tells that the measurement was completed, not that the targets were met.
  return 0;
}

#include "PageBench.moc"
