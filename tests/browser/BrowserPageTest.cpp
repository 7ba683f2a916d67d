// The real engine under a display: pages from local servers, the page bridge both ways,
// load-error handling, remote debugging and downloads.
#include <algorithm>

#include <gtest/gtest.h>

#include <QtWebEngine/qtwebengineglobal.h>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "CefApp.h"
#include "DirHelper.h"
#include "KVRConfig.h"
#include "FirstBrowserHarness.h"
#include "LocalHttpServer.h"
#include "QMLNotify.h"
#include "QCefApp.h"
#include "QCefClient.h"
#include "QCefContext.h"
#include "QCefView.h"
#include "TSpdlog.h"
#include "TestEnv.h"

using kvr::test::LocalHttpServer;

namespace {
LocalHttpServer::Reply html(const QByteArray& body, int status = 200) {
  LocalHttpServer::Reply r;
  r.status = status;
  r.body = body;
  // The reply may be cached for an hour, which gives the engine something to put into the HTTP
  // cache that the first test looks for on disk.
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "max-age=3600"}};
  return r;
}

quint16 freePort() {
  QTcpServer probe;
  // Port 0 lets the system choose a free port. The probe's socket closes on return, so the number
  // can be used for a server to be started later or as an address that refuses connections.
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

bool portOpen(quint16 port) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, port);
  return s.waitForConnected(2000);
}

// Sends every page text back as a message, so the page's view of it can be compared.
const QByteArray kEchoScript =
    "<script>window.qtQueryCallback = function (o) { callQML('echo', JSON.stringify(o)); };</script>";

// Runs the real engine for each test, with the view, the client, the shell window and the recorded
// messages coming from the harness. A test sets up its server routes and settings first and calls
// start() afterwards, because the first browser goes to the configured main page as soon as it is
// opened.
class BrowserPage : public ::testing::Test, protected kvr::test::FirstBrowserHarness {
 protected:
  void SetUp() override {
    logFile = kvr::test::home() + "/browser.log";
    TSpdlog::registerLog(logFile.toUtf8().constData(), logFile.toUtf8().constData());
    KVRConfig::getInstance();
  }
  // Runs before the harness is destroyed, so the engine is shut down while the view, the client
  // and the message spy still exist.
  void TearDown() override { CefShutdown(); }
  static void set(const QString& key, const QString& value) {
    QSettings s(DirHelper::getInstance()->configPath() + "/config.ini", QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    s.setValue(key, value);
  }
  QString log() const {
    TSpdlog::flushAll();
    return QString::fromUtf8(kvr::test::readFile(logFile));
  }
  // Starts the engine and opens the first browser on the configured main page.
  void start() {
    open();
    // A fatal failure inside open() only returns from open(), so it is checked here before half a
    // minute is spent waiting for a window that cannot come.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(kvr::test::waitFor([this] { return view.browserWindow() != nullptr; }, 30000));
  }
  bool waitMessages(int n, int ms = 60000) {
    // Returns true once at least n messages are there, so message(0) to message(n - 1) can be read
    // afterwards. The spy keeps them in order of arrival.
    return kvr::test::waitFor([&] { return messages->count() >= n; }, ms);
  }
  // The QML window that lends the second browser its size ("root_cef2", 1024 x 768).
  QWindow* secondBrowserHost() {
    auto* host = new QWindow;
    host->setObjectName("root_cef2");
    // As a child of the shell, the window is deleted together with it, so callers do not free the
    // pointer they get.
    host->setParent(&shell);
    host->resize(1024, 768);
    return host;
  }
  QJsonObject message(int i) const {
    return QJsonDocument::fromJson(messages->at(i).first().toString().toUtf8()).object();
  }

  QString logFile;
};

TEST_F(BrowserPage, PageCallsArriveInOrderAndScriptTextReachesThePageExactly) {
  LocalHttpServer server;
  // The first two calls run in the head, the third in the body and the fourth on the load event.
  // The bridge therefore has to exist before the page's first script and must keep the order of
  // the calls.
  server.route(
      "GET", "/qt4/",
      html("<html><head><script>callQML('1', 'during load'); openWeb('http://x.example/', 'n');</script>" +
           kEchoScript +
           "</head><body style='background:#fff'><script>callQML('2', typeof qt);</script></body>"
           "<script>window.addEventListener('load', function () { callQML('3', 'loaded'); });</script></html>"));
  set("Browser/MainUrl", server.baseUrl() + "qt4/");
  start();
  ASSERT_TRUE(waitMessages(4)) << messages->count();
  EXPECT_EQ(message(0), QJsonObject({{"msgName", "callQML"}, {"id", "1"}, {"request", "during load"}}));
  // The page passed two arguments to openWeb, but only the address travels; comparing the whole
  // object shows that the second one is left out.
  EXPECT_EQ(message(1), QJsonObject({{"msgName", "openWeb"}, {"url", "http://x.example/"}}));
  EXPECT_EQ(message(2)["request"].toString(), "undefined");  // the page has no transport object
  EXPECT_EQ(message(3)["request"].toString(), "loaded");

  // Holds the text most likely to be damaged on its way into a script: escaped quotes and
  // backslashes, the line separators U+2028 and U+2029, and characters outside ASCII. The page
  // reads it as an object literal, and the echo script sends it back as JSON.
  const QString payload = QString::fromUtf8(
      u8"{\"a\":\"q\\\"uote\",\"b\":\"back\\\\slash\",\"c\":\"line\u2028sep\u2029x\\n\",\"d\":\"中文\"}");
  view.sendToWeb("qtQueryCallback(" + payload + ")");
  view.sendToWeb("qtQueryCallback({\"n\":2})");
  // Six is the running total: four calls from the page itself and one echo for each of the two
  // scripts, which also have to arrive in the order they were sent.
  ASSERT_TRUE(waitMessages(6));
  // Compares the parsed documents, because the same value may be escaped differently once the page
  // has written it out again.
  EXPECT_EQ(QJsonDocument::fromJson(message(4)["request"].toString().toUtf8()),
            QJsonDocument::fromJson(payload.toUtf8()));
  EXPECT_EQ(message(5)["request"].toString(), "{\"n\":2}");

  // The profile keeps its HTTP cache where start-up clears it.
  EXPECT_TRUE(kvr::test::waitFor(
      [] {
        // The engine writes cache entries in the background, so the directory is looked at
        // repeatedly until a file turns up in it or below it.
        QDirIterator entries(DirHelper::getInstance()->cefCachePath() + "/Cache", {"*_0"}, QDir::Files,
                             QDirIterator::Subdirectories);
        return entries.hasNext();
      },
      30000));
}

TEST_F(BrowserPage, FailingMainAddressCyclesToAWorkingVariantAndKeepsIt) {
  LocalHttpServer server;
  server.route("GET", "/qt4/", html("<html><body><script>callQML('ok', location.host);</script></body></html>"));
  // The server listens on 127.0.0.1 only: the main address is refused, its CDN variant works.
  set("Browser/MainUrl", QString("https://127.0.0.2:%1/qt4/").arg(server.port()));
  set("Browser/CDNUrl", "http://127.0.0.1");
  start();
  ASSERT_TRUE(waitMessages(1)) << log().toStdString();
  // The CDN setting gives scheme and host but no port. The page reports the server's port, so the
  // variant has taken the port from the main address, along with the path that the route answers.
  EXPECT_EQ(message(0)["request"].toString(), QString("127.0.0.1:%1").arg(server.port()));
  // One failure moves the mode from 1 to 2, and the successful load leaves it there, so later
  // requests for the main address get the working variant.
  EXPECT_EQ(KVRConfig::getInstance()->getMainUrlMode(), 2);
  EXPECT_EQ(log().count("网页加载出错"), 1);
  EXPECT_FALSE(log().contains("网页加载失败"));
}

TEST_F(BrowserPage, UnreachableMainPageEndsOnTheErrorPageAfterFourRetries) {
  // Nothing listens on this port, and the CDN setting names the same host, so every variant is
  // refused.
  const quint16 closed = freePort();
  set("Browser/MainUrl", QString("http://127.0.0.1:%1/qt4/").arg(closed));
  set("Browser/CDNUrl", QString("http://127.0.0.1"));
  start();
  ASSERT_TRUE(kvr::test::waitFor([this] { return log().contains("网页加载失败"); }, 90000)) << log().toStdString();
  // Five failures belong to one series: the first address and four retries, the last of which is
  // the first address again.
  EXPECT_EQ(log().count("网页加载出错"), 5);
  EXPECT_EQ(KVRConfig::getInstance()->getMainUrlMode(), 1);  // four steps from 1 come round to 1
  EXPECT_TRUE(kvr::test::waitFor(
      [this] {
        // The failure is logged when the error page is requested, so the frame's address may lag
        // behind and is polled until it matches.
        return toQString(client->browser()->GetMainFrame()->GetURL()) == KVRConfig::getInstance()->get404Url();
      },
      30000));
}

namespace {
// The error page's requests as the page sends them ("local://Finished", "local://ReloadUrl").
int requestsNamed(const QSignalSpy& messages, const QString& request) {
  // Counts over all messages since the browser was opened, so callers compare with running totals
  // and not with what came since their last look.
  int n = 0;
  for (const QList<QVariant>& m : messages)
    if (QJsonDocument::fromJson(m.first().toString().toUtf8()).object()["request"].toString() == request) ++n;
  return n;
}
}  // namespace

TEST_F(BrowserPage, ReloadFromTheErrorPageRetriesWhileTheHostFailsAndShowsThePageOnceItIsBack) {
  LocalHttpServer server;
  LocalHttpServer::Reply refused;
  refused.drop = true;  // the host closes every connection without an answer
  server.route("GET", "/qt4/", refused);
  // All four address variants lead to the same failing host.
  set("Browser/MainUrl", server.baseUrl() + "qt4/");
  set("Browser/CDNUrl", "http://127.0.0.1");
  start();
  const QString errorPage = KVRConfig::getInstance()->get404Url();
  auto onErrorPage = [&] { return toQString(client->browser()->GetMainFrame()->GetURL()) == errorPage; };
  // The error page's "重新访问", answered as the dispatcher answers "local://ReloadUrl".
  auto reloadFromErrorPage = [&](int shown) {
    ASSERT_TRUE(kvr::test::waitFor([&] { return requestsNamed(*messages, "local://Finished") >= shown; }, 60000))
        << log().toStdString();
    view.sendToWeb("document.getElementById('reload').click();");
    ASSERT_TRUE(kvr::test::waitFor([&] { return requestsNamed(*messages, "local://ReloadUrl") >= shown; }, 30000));
    view.load(KVRConfig::getInstance()->getMainUrl());
  };

  ASSERT_TRUE(kvr::test::waitFor([this] { return log().count("网页加载失败") == 1; }, 90000)) << log().toStdString();
  EXPECT_EQ(log().count("网页加载出错"), 5);
  ASSERT_TRUE(kvr::test::waitFor(onErrorPage, 30000));

  // Still failing: a new series of the first address and its four variants, then the error page.
  reloadFromErrorPage(1);
  // An assertion inside the lambda leaves only the lambda, so the test has to stop here by itself
  // when the click or its request failed.
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kvr::test::waitFor([this] { return log().count("网页加载失败") == 2; }, 90000)) << log().toStdString();
  EXPECT_EQ(log().count("网页加载出错"), 10);
  // Two series of five make ten, and the server saw as many requests as the log has failures. Each
  // attempt really went out to the host, and none was repeated by the engine on its own.
  EXPECT_EQ(server.requestCount("/qt4/"), 10);
  ASSERT_TRUE(kvr::test::waitFor(onErrorPage, 30000));

  // The host is back: the reload shows the page.
  server.route("GET", "/qt4/", html("<html><body><script>callQML('page', 'up');</script></body></html>"));
  reloadFromErrorPage(2);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kvr::test::waitFor([&] { return requestsNamed(*messages, "up") == 1; }, 60000)) << log().toStdString();
  // Both counts stay where the second series left them, so the page appeared at the first attempt
  // after the reload.
  EXPECT_EQ(log().count("网页加载出错"), 10);
  EXPECT_EQ(log().count("网页加载失败"), 2);
}

TEST_F(BrowserPage, SilentHostCountsAsFailedWhenTheLoadTimeRunsOut) {
  LocalHttpServer server;
  LocalHttpServer::Reply silent;
  silent.hang = true;  // accepts, reads the request, never answers
  server.route("GET", "/qt4/", silent);
  set("Browser/MainUrl", server.baseUrl() + "qt4/");
  set("Browser/CDNUrl", "http://127.0.0.1");
  // Shortens the limit so that five loads running out one after another take about 7.5 seconds. It
  // has to be set before start(), since the first load begins there.
  pageLoadTimeoutMs = 1500;
  start();
  ASSERT_TRUE(kvr::test::waitFor([this] { return log().contains("网页加载失败"); }, 90000)) << log().toStdString();
  EXPECT_TRUE(kvr::test::waitFor(
      [this] {
        return toQString(client->browser()->GetMainFrame()->GetURL()) == KVRConfig::getInstance()->get404Url();
      },
      30000));
  // Each given-up load is one failure, and the next address is tried at once.
  EXPECT_EQ(log().count("网页加载出错 code:-7 message:ERR_TIMED_OUT"), 5) << log().toStdString();
  EXPECT_EQ(log().count("网页加载出错"), 5);
  EXPECT_EQ(server.requestCount("/qt4/"), 5);
}

TEST_F(BrowserPage, BrokenImageOrFrameInAGoodPageCausesNoRetry) {
  LocalHttpServer server;
  const quint16 closed = freePort();
  // The page itself is good but two of its parts fail: the image has no route on the server, and
  // the frame leads to a closed port. The load event waits for both, so when its message arrives
  // the failures have already happened.
  server.route("GET", "/qt4/",
               html(QString("<html><body><img src='/missing.png'><iframe src='http://127.0.0.1:%1/'></iframe>"
                            "<script>window.addEventListener('load', function () { callQML('done', ''); });</script>"
                            "</body></html>")
                        .arg(closed)
                        .toUtf8()));
  set("Browser/MainUrl", server.baseUrl() + "qt4/");
  start();
  ASSERT_TRUE(waitMessages(1));
  EXPECT_EQ(server.requestCount("/qt4/"), 1);
  EXPECT_EQ(KVRConfig::getInstance()->getMainUrlMode(), 1);
  EXPECT_FALSE(log().contains("网页加载出错"));
}

TEST_F(BrowserPage, MessagesFromSubFramesPopUpsAndOtherOriginsAreDropped) {
  LocalHttpServer server;
  LocalHttpServer other;
  // Tries two ways to get a message out of the frame: the callQML function, if the frame has one
  // at all, and a hand-made message sent as a 'webview-post' event.
  const QByteArray attempt =
      "<script>if (window.callQML) callQML('sub', location.href);"
      "document.dispatchEvent(new CustomEvent('webview-post', {detail: "
      "'{\"msgName\":\"callQML\",\"id\":\"forged\"}'}));"
      "</script>";
  server.route("GET", "/frame.html", html("<html><body>" + attempt + "</body></html>"));
  server.route("GET", "/popup.html", html("<html><body><script>callQML('popup', '');</script></body></html>"));
  other.route("GET", "/page.html", html("<html><body><script>callQML('other', '');</script></body></html>"));
  // The frame's onload handler belongs to the outer page, so its call comes from the main frame.
  // It runs after the script inside the frame has made its attempts, which is why the first
  // message to arrive has to be "frame loaded".
  server.route("GET", "/qt4/",
               html("<html><body><iframe src='/frame.html' onload=\"callQML('frame loaded', '')\"></iframe>"
                    "<script>window.open('/popup.html');</script></body></html>"));
  set("Browser/MainUrl", server.baseUrl() + "qt4/");
  start();
  ASSERT_TRUE(waitMessages(1));
  EXPECT_EQ(message(0)["id"].toString(), "frame loaded");
  ASSERT_TRUE(kvr::test::waitFor([&] { return server.requestCount("/popup.html") >= 1; }, 30000));

  // The second server has the same host but another port, which is enough to make it a different
  // origin. The page loads in the first browser's main frame, so the origin is the only reason to
  // drop its message.
  view.load(other.baseUrl() + "page.html");
  ASSERT_TRUE(kvr::test::waitFor([this] { return log().contains("reason:untrusted origin"); }, 60000));
  // Both refusals have to be in the log before the count is read. Without these waits the count of
  // one could merely mean that the other messages were still on their way.
  ASSERT_TRUE(kvr::test::waitFor([this] { return log().contains("reason:not the first browser"); }, 60000));
  EXPECT_EQ(messages->count(), 1);
}

TEST_F(BrowserPage, DebugModeOpensTheRemoteDebuggingPort) {
  const quint16 port = freePort();
  LocalHttpServer server;
  server.route("GET", "/qt4/", html("<html><body>debug</body></html>"));
  set("Browser/MainUrl", server.baseUrl() + "qt4/");
  set("Browser/DebugMode", "true");
  set("Browser/Port", QString::number(port));
  start();
  EXPECT_TRUE(kvr::test::waitFor([port] { return portOpen(port); }, 30000));

  // F12 in the page opens a developer-tools browser on the debugging address.
  const int before = QGuiApplication::topLevelWindows().size();
  QTest::keyClick(view.browserWindow(), Qt::Key_F12);
  EXPECT_TRUE(kvr::test::waitFor([before] { return QGuiApplication::topLevelWindows().size() > before; }, 30000));
}

TEST_F(BrowserPage, DebugModeOffKeepsThePortClosed) {
  const quint16 port = freePort();
  qputenv("QTWEBENGINE_REMOTE_DEBUGGING", QByteArray::number(port));  // must not leak through
  LocalHttpServer server;
  server.route("GET", "/qt4/", html("<html><body><script>callQML('up', '');</script></body></html>"));
  set("Browser/MainUrl", server.baseUrl() + "qt4/");
  set("Browser/Port", QString::number(port));
  start();
  // The page's message shows that the engine is running, so a closed port afterwards cannot be
  // explained by an engine that has not started yet.
  ASSERT_TRUE(waitMessages(1));
  EXPECT_FALSE(portOpen(port));
}

TEST_F(BrowserPage, DownloadIsSavedWhereTheUserChose) {
  LocalHttpServer server;
  LocalHttpServer::Reply file;
  file.body = QByteArray("lesson notes\n").repeated(1000);
  // The attachment disposition makes the engine download the reply instead of showing it, and its
  // file name is what the save chooser is offered.
  file.headers = {{"Content-Type", "application/octet-stream"},
                  {"Content-Disposition", "attachment; filename=\"notes.txt\""}};
  server.route("GET", "/notes", file);
  server.route("GET", "/qt4/", html("<html><body><script>callQML('up', '');</script></body></html>"));
  set("Browser/MainUrl", server.baseUrl() + "qt4/");
  start();
  ASSERT_TRUE(waitMessages(1));

  const QString target = kvr::test::home() + "/saved/notes-copy.txt";
  QDir().mkpath(kvr::test::home() + "/saved");
  QString suggested;
  // Connected before the download begins, so a quick completion cannot pass unseen.
  QSignalSpy notified(QMLNotify::getInstance(), &QMLNotify::sgNotifyH5);
  // Takes the place of the save dialog: it gets the suggested path and returns the user's choice.
  // The two file names differ, so a download saved under the suggestion would not be found at the
  // target.
  CefSetSaveFileChooser([&](const QString& path) {
    suggested = path;
    return target;
  });
  view.load(server.baseUrl() + "notes");
  // Compares all 13000 bytes, so a file that exists but is still being written does not end the
  // wait.
  ASSERT_TRUE(kvr::test::waitFor([&] { return kvr::test::readFile(target) == file.body; }, 60000));
  EXPECT_TRUE(suggested.endsWith("/notes.txt")) << suggested.toStdString();
  // The page is told the download completed.
  ASSERT_TRUE(kvr::test::waitFor([&] { return !notified.isEmpty(); }, 10000));
  const QJsonObject envelope = QJsonDocument::fromJson(notified.first().first().toString().toUtf8()).object();
  EXPECT_EQ(envelope.value("func").toString(), "h5DownloadState");
  EXPECT_EQ(envelope.value("param").toArray().first().toString(), "Completed");
}

TEST_F(BrowserPage, SecondBrowserIsReusedWhileOpenAndRecreatedAfterTheUserClosedIt) {
  LocalHttpServer server;
  server.route("GET", "/qt4/", html("<html><body>main</body></html>"));
  server.route("GET", "/a", html("<html><body>a</body></html>"));
  server.route("GET", "/c", html("<html><body>c</body></html>"));
  server.route("GET", "/b", html("<html><body>b</body></html>"));
  set("Browser/MainUrl", server.baseUrl() + "qt4/");
  // The name of this window is "root_" followed by the browser's name, "cef2". It has to exist
  // before openNewWindow() is called, since that call shows it, sizes it and sets its title.
  QWindow* cef2 = secondBrowserHost();
  start();

  view.openNewWindow("cef2", "A", server.baseUrl() + "a", 640, 480);
  ASSERT_EQ(view.namedClients("cef2").size(), 1);
  EXPECT_TRUE(cef2->isVisible());
  EXPECT_EQ(cef2->width(), 640);
  CefRefPtr<QCefClient> second = view.namedClients("cef2").first();
  // The client is listed as soon as openNewWindow() returns, but its browser is created later, so
  // it is waited for before anything is asked of it.
  ASSERT_TRUE(kvr::test::waitFor([&] { return bool(second->browser()); }, 30000));

  view.openNewWindow("cef2", "B", server.baseUrl() + "b");
  ASSERT_TRUE(kvr::test::waitFor([&] { return server.requestCount("/b") == 1; }, 30000));
  // Still one client after the second call, and the new address was requested, so the open browser
  // was sent there and no other was made.
  EXPECT_EQ(view.namedClients("cef2").size(), 1);
  EXPECT_EQ(cef2->title(), "B");

  // Closes the native window, as a user would, and not through the view. The client leaves the
  // list only when that close has gone through, so the list is polled.
  second->browser()->GetHost()->GetWindowHandle()->close();  // the user closes it
  ASSERT_TRUE(kvr::test::waitFor([&] { return view.namedClients("cef2").isEmpty(); }, 30000));
  // The host window stays visible and only the browser in it is gone. The next call must notice
  // that and create a new one rather than load into the closed browser.
  EXPECT_TRUE(cef2->isVisible());
  view.openNewWindow("cef2", "B", server.baseUrl() + "c");
  ASSERT_EQ(view.namedClients("cef2").size(), 1);
  EXPECT_TRUE(kvr::test::waitFor([&] { return server.requestCount("/c") == 1; }, 30000));
}
}  // namespace

namespace {
TEST_F(BrowserPage, BrowserWindowSitsUnderTheTitleBarTakesQmlSizesAndReportsFocus) {
  LocalHttpServer server;
  server.route("GET", "/qt4/", html("<html><body>placed</body></html>"));
  set("Browser/MainUrl", server.baseUrl() + "qt4/");
  start();
  QWindow* window = view.browserWindow();
  // The window may still be moving into place when start() returns, so its position is polled.
  EXPECT_TRUE(kvr::test::waitFor([&] { return window->position() == QPoint(100, 130); }, 10000))
      << window->x() << "," << window->y();
  EXPECT_EQ(QSize(view.contentWidth(), view.contentHeight()), QSize(800, 600));

  view.setResize(300, 200);  // remembered only
  EXPECT_EQ(window->size(), QSize(800, 600));
  EXPECT_EQ(QSize(view.contentWidth(), view.contentHeight()), QSize(300, 200));
  view.setContentSize(0, 0);
  // Zero stands for "no value given", so the size remembered by setResize() is applied to the
  // window at this point.
  EXPECT_EQ(window->size(), QSize(300, 200));
  view.setContentSize(500, 0);
  // Width and height fall back separately: 500 is taken as given, while the height of 0 leaves the
  // 200 from before.
  EXPECT_EQ(window->size(), QSize(500, 200));

  shell.setPosition(240, 150);
  view.setFrameOrigin();
  // The browser keeps the shell's x and sits 30 pixels below its top, under the title bar: 150 +
  // 30 = 180. Moving the shell does not carry the browser along by itself in this test, so
  // setFrameOrigin() is called after the move.
  EXPECT_EQ(window->position(), QPoint(240, 180));

  QSignalSpy focus(KVRConfig::getInstance(), &KVRConfig::sgAppLoatFocus);
  view.setFocus();
  // Other windows on a shared display may take the focus back; gaining it once is enough.
  EXPECT_TRUE(kvr::test::waitFor(
      [&] {
        // The signal's argument tells gaining from losing the focus, so any recorded true is
        // enough, wherever it stands in the list.
        return std::any_of(focus.begin(), focus.end(), [](const QList<QVariant>& a) { return a.first().toBool(); });
      },
      30000));
}
}  // namespace

namespace {
TEST_F(BrowserPage, RightClickShowsNoMenuOnPlainPageAreasButKeepsTheLinkMenu) {
  LocalHttpServer server;
  // The link covers 200 x 100 pixels at the top left, so a click at (50, 50) hits it and one at
  // (400, 400) lands in the empty block below. The page reports each context-menu event, which
  // shows that a click has reached it.
  server.route("GET", "/qt4/",
               html("<html><body style='margin:0'><a href='/x' style='display:block;width:200px;height:100px'>link</a>"
                    "<div style='height:500px'></div><script>window.addEventListener('load', function () {"
                    "document.addEventListener('contextmenu', function () { callQML('menu', ''); });"
                    "callQML('up', ''); });</script></body></html>"));
  set("Browser/MainUrl", server.baseUrl() + "qt4/");
  start();
  ASSERT_TRUE(waitMessages(1));
  // Menus are windows of their own: count the windows shown from here on.
  struct ShownWindows : QObject {
    int count = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
      // Counts windows only. The widgets inside a menu also get show events, and including them
      // would count one menu several times.
      if (e->type() == QEvent::Show && o->isWindowType()) ++count;
      return false;
    }
  } shown;
  // Installed after the page is up, so the windows that appear during start-up are not counted.
  qApp->installEventFilter(&shown);
  QWindow* window = view.browserWindow();
  QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, QPoint(400, 400));  // plain page area
  ASSERT_TRUE(waitMessages(2));
  QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, QPoint(50, 50));  // the link
  ASSERT_TRUE(waitMessages(3));
  ASSERT_TRUE(kvr::test::waitFor([&] { return shown.count >= 1; }, 30000));
  // A menu from the first click would have made this two. The message for that click was awaited
  // before the second one was sent, so the plain area had its turn first.
  EXPECT_EQ(shown.count, 1);  // only the link's menu
  qApp->removeEventFilter(&shown);
}
}  // namespace

namespace {
TEST_F(BrowserPage, SecondBrowserSizeIsBoundedByTheScreen) {
  LocalHttpServer server;
  server.route("GET", "/qt4/", html("<html><body>main</body></html>"));
  server.route("GET", "/a", html("<html><body>a</body></html>"));
  set("Browser/MainUrl", server.baseUrl() + "qt4/");
  QWindow* cef2 = secondBrowserHost();
  start();
  // The available area leaves out space reserved by panels, and it is the largest size that the
  // second browser may take.
  const QSize screen = shell.screen()->availableGeometry().size();

  view.openNewWindow("cef2", "A", server.baseUrl() + "a", 1000000000, 100000);
  ASSERT_EQ(view.namedClients("cef2").size(), 1);
  // Both requested values are far larger than a screen, and each is cut down to the available
  // area. The browser's own window, checked below, has to follow the host to the same size.
  EXPECT_EQ(cef2->size(), screen);
  CefRefPtr<QCefClient> second = view.namedClients("cef2").first();
  ASSERT_TRUE(kvr::test::waitFor([&] { return bool(second->browser()); }, 30000));
  QWindow* window = second->browser()->GetHost()->GetWindowHandle();
  EXPECT_EQ(window->size(), screen);
  // It belongs to the shell: it never keeps the program running on its own.
  EXPECT_EQ(window->transientParent(), &shell);

  cef2->hide();
  // Puts the host back to a known size, so that the width it keeps in the next step can be told
  // apart from the screen's.
  cef2->resize(1024, 768);
  view.openNewWindow("cef2", "B", server.baseUrl() + "a", -5, 300);  // no usable width: its own
  // The two values are judged separately: -5 is unusable and leaves the host's width at 1024,
  // while the height of 300 is accepted.
  EXPECT_EQ(cef2->size(), QSize(1024, 300));
}
}  // namespace
