// The framework is pumped only when it has something to deliver: a loaded, quiet page costs
// no pump calls, and page messages and page calls still arrive at once and in order.
#include <gtest/gtest.h>

#include <QtWebEngine/qtwebengineglobal.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWindow>

#include "CefApp.h"
#include "DirHelper.h"
#include "KVRConfig.h"
#include "LocalHttpServer.h"
#include "QCefApp.h"
#include "QCefClient.h"
#include "QCefContext.h"
#include "QCefView.h"
#include "TSpdlog.h"
#include "TestEnv.h"

using kvr::test::LocalHttpServer;

namespace {
[[maybe_unused]] const bool g_engineFirst = [] {
  QtWebEngine::initialize();
  return true;
}();

// Counts the pump calls the framework's wake-ups lead to.
class CountingView : public QCefView {
 public:
  int pumps = 0;
  bool offMainThread = false;

 protected:
  void onCefTimer() override {
    ++pumps;
    if (QThread::currentThread() != thread()) offMainThread = true;
    QCefView::onCefTimer();
  }
};

// Each page text sent back as a message, so the order the page saw is visible.
const QByteArray kPage =
    "<html><head><script>"
    "window.qtQueryCallback = function (o) { callQML('echo', String(o.n)); };"
    "for (var i = 0; i < 20; ++i) callQML('burst', String(i));"
    "callQML('twice', 'same'); callQML('twice', 'same');"
    "window.addEventListener('load', function () { callQML('loaded', ''); });"
    "</script></head><body>quiet page</body></html>";

class BrowserPump : public ::testing::Test {
 protected:
  void SetUp() override {
    logFile = kvr::test::home() + "/pump.log";
    TSpdlog::registerLog(logFile.toUtf8().constData(), logFile.toUtf8().constData());
    KVRConfig::getInstance();
    LocalHttpServer::Reply page;
    page.body = kPage;
    page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    server.route("GET", "/qt4/", page);
    QSettings s(DirHelper::getInstance()->configPath() + "/config.ini", QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    s.setValue("Browser/MainUrl", server.baseUrl() + "qt4/");
  }
  void TearDown() override { CefShutdown(); }

  QStringList received(const QString& id) const {
    QStringList out;
    for (const QList<QVariant>& m : *messages) {
      const QJsonObject o = QJsonDocument::fromJson(m.first().toString().toUtf8()).object();
      if (o["id"].toString() == id) out << o["request"].toString();
    }
    return out;
  }
  bool waitReceived(const QString& id, int n) {
    return kvr::test::waitFor([&] { return received(id).size() >= n; }, 90000);
  }

  void open() {
    char arg0[] = "kelvorin";
    char* argv[] = {arg0, nullptr};
    int argc = 1;
    ASSERT_EQ(context.initCef(argc, argv), -1);
    shell.setGeometry(100, 100, 900, 700);
    shell.show();
    client =
        context.app()->addBrowser(nullptr, "QCefView", false, KVRConfig::getInstance()->getMainUrl(), 800, 600, 0, 0);
    ASSERT_TRUE(client);
    view.init(client, &shell, &context);
    messages = std::make_unique<QSignalSpy>(&view, &QCefView::sgWebMsgReceived);
  }

  QString logFile;
  LocalHttpServer server;
  QCefContext context;
  QWindow shell;
  CountingView view;
  CefRefPtr<QCefClient> client;
  std::unique_ptr<QSignalSpy> messages;
};

TEST_F(BrowserPump, QuietLoadedPageIsNotPumpedAndMessagesStillArriveInOrder) {
  open();
  if (HasFatalFailure()) return;

  // Sent while the page loads, before the transport is up.
  ASSERT_TRUE(waitReceived("loaded", 1)) << messages->count();
  QStringList burst;
  for (int i = 0; i < 20; ++i) burst << QString::number(i);
  EXPECT_EQ(received("burst"), burst);
  EXPECT_EQ(received("twice"), QStringList({"same", "same"}));  // an equal text is a message of its own
  ASSERT_TRUE(kvr::test::waitFor([&] { return view.browserWindow() != nullptr; }, 30000));

  // A second with nothing queued: a polling pump would have run about a hundred times; the
  // load's own last notification may still come in.
  const int before = view.pumps;
  QTest::qWait(1000);
  EXPECT_LE(view.pumps - before, 2);

  // Calls to the page wake the pump again, and the answers keep their order.
  for (int n = 0; n < 10; ++n) view.sendToWeb(QString("qtQueryCallback({\"n\":%1})").arg(n));
  ASSERT_TRUE(waitReceived("echo", 10));
  QStringList echoes;
  for (int n = 0; n < 10; ++n) echoes << QString::number(n);
  EXPECT_EQ(received("echo"), echoes);
  EXPECT_GT(view.pumps, before);
  EXPECT_FALSE(view.offMainThread);
}

}  // namespace
