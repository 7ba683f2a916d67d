// The whole road under a display: a page in the real browser with the page-side script sends
// requests through the real bridge to the dispatcher, whose answers come back to the page.
#include <gtest/gtest.h>

#include <QtWebEngine/qtwebengineglobal.h>
#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QWindow>

#include "CefApp.h"
#include "DirHelper.h"
#include "KVRConfig.h"
#include "KvrQmlResources.h"
#include "FirstBrowserHarness.h"
#include "LocalHttpServer.h"
#include "QCefApp.h"
#include "QCefClient.h"
#include "QCefContext.h"
#include "QCefView.h"
#include "QMLNotify.h"
#include "TSpdlog.h"
#include "TestEnv.h"
#include "Tools.h"

using kvr::test::LocalHttpServer;

namespace {
// Results reach the test as requests named "test://", which no row answers.
const QByteArray kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="/kvrqml.js"></script>
<script>
function report(text) { window.callQML("r", "test://" + text); }
function ask(request, tag) {
  qtQuery({ request: request,
            onSuccess: function (m) { report(tag + ":" + m); },
            onFailure: function (v, m) { report(tag + ":failure:" + v); } });
}
window.addEventListener("load", function () {
  ask("jsVersion://", "first");
  ask("jsVersion://", "second");
  var silent = ["deviceInfo://", "local://Finished", "camera://ON", "install_update://",
                "jsInvokeStartUpdater://", "user_viewer://online_state&[]", "js_log_write://x",
                "qcloud://VoiceLogout", "nothing://"];
  for (var i = 0; i < silent.length; ++i) ask(silent[i], "answered " + silent[i]);
  // Answers come in order: once this one is in, every earlier one was handled.
  ask("jsVersion://done", "done");
});
</script></head><body>main page</body></html>)";

// Each test calls start() itself, after SetUp has prepared the log, the server and the stored main
// address. The browser side (open(), view, client, messages) comes from the harness.
class DispatcherPage : public ::testing::Test, protected kvr::test::FirstBrowserHarness {
 protected:
  void SetUp() override {
    logFile = kvr::test::home() + "/dispatcher.log";
    TSpdlog::registerLog(logFile.toUtf8().constData(), logFile.toUtf8().constData());
    KVRConfig::getInstance();
    ASSERT_TRUE(server.routePageScript());
    server.route("GET", "/page/", LocalHttpServer::content(kPage, "text/html; charset=utf-8"));
    // The main address has to be on disk before start() opens the browser; the QSettings object
    // writes it at the latest when it is destroyed at the end of SetUp.
    QSettings s(DirHelper::getInstance()->configPath() + "/config.ini", QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    s.setValue("Browser/MainUrl", server.baseUrl() + "page/");
  }
  void TearDown() override {
    // The dispatcher refers to the view through cppCef, so it goes first, while the view and the
    // engine still exist, and before CEF shuts down.
    dispatcher.reset();
    CefShutdown();
  }

  void start() {
    open();
    // A failed ASSERT inside open() returns only from open(), so start() has to look for the
    // failure itself.
    if (HasFatalFailure()) return;

    kvr::initQmlResources();
    // The dispatcher as the main window hosts it.
    engine.rootContext()->setContextProperty("cppCef", &view);
    // The context names are set before create(), because the Connections target and the bindings
    // look them up while the object is built.
    engine.rootContext()->setContextProperty("cppConfigFile", KVRConfig::getInstance());
    engine.rootContext()->setContextProperty("cppLog", TSpdlog::getInstance());
    engine.rootContext()->setContextProperty("cppTool", Tools::getInstance());
    engine.rootContext()->setContextProperty("cppNotify", QMLNotify::getInstance());
    QQmlComponent component(&engine);
    component.setData(R"(
      import QtQuick 2.15
      KVRWebView {
        id: m_webview
        Connections {
          target: cppCef
          function onSgWebMsgReceived(msg) { m_webview.route(msg) }
        }
      })",
                      QUrl("qrc:/kvr_controls/DispatcherHost.qml"));
    // The component's address lies in qrc:/kvr_controls, so KVRWebView is found as a neighbour
    // without an import. This needs the resources registered above.
    dispatcher.reset(component.create());
    ASSERT_TRUE(dispatcher) << component.errorString().toStdString();
  }

  // The requests the pages sent so far, in order.
  QStringList requests() const {
    QStringList out;
    // Each recorded signal holds the message as JSON text in its first argument; text that does
    // not parse gives an empty request.
    for (const QList<QVariant>& m : *messages)
      out << QJsonDocument::fromJson(m.first().toString().toUtf8()).object().value("request").toString();
    return out;
  }
  QStringList reports() const { return requests().filter(QRegularExpression("^test://")); }
  // Counts over all messages since the recording began, not since the call. A test that expects a
  // repeat therefore asks for the total, such as 2 after a reload.
  bool waitFor(const QString& request, int count = 1) {
    return kvr::test::waitFor([&] { return requests().count(request) >= count; }, 90000);
  }

  QString logFile;
  LocalHttpServer server;
  QQmlEngine engine;
  std::unique_ptr<QObject> dispatcher;
};

TEST_F(DispatcherPage, PageGetsAnswersOnlyWhereTheRowsGiveThem) {
  start();
  ASSERT_TRUE(waitFor("test://done:5.1.5")) << requests().join("\n").toStdString();
  // Two requests of one text: the first answer satisfies the second entry, the second
  // answer finds nothing; no unanswered row ever reached its callbacks.
  EXPECT_EQ(reports(), QStringList({"test://second:5.1.5", "test://done:5.1.5"}));
  // The page did send the silent requests, so the missing "answered" reports mean that no reply
  // came, not that nothing was asked.
  EXPECT_TRUE(requests().contains("deviceInfo://"));
}

TEST_F(DispatcherPage, ErrorPageButtonReloadsTheMainAddress) {
  start();
  ASSERT_TRUE(waitFor("test://done:5.1.5"));
  // Taken before the error page is shown, as the baseline that the reload must exceed.
  const int mainLoads = server.requestCount("/page/");
  view.load(KVRConfig::getInstance()->get404Url());
  const bool shown = kvr::test::waitFor(
      [&] { return toQString(client->browser()->GetMainFrame()->GetURL()) == KVRConfig::getInstance()->get404Url(); },
      90000);
  ASSERT_TRUE(shown) << toQString(client->browser()->GetMainFrame()->GetURL()).toStdString();
  // The main page sends this request once from its own list, so the second one tells that the
  // error page has finished and its button can be clicked.
  ASSERT_TRUE(waitFor("local://Finished", 2)) << requests().join("\n").toStdString();
  view.sendToWeb("document.getElementById('reload').click()");
  ASSERT_TRUE(waitFor("local://ReloadUrl"));
  EXPECT_TRUE(kvr::test::waitFor([&] { return server.requestCount("/page/") > mainLoads; }, 90000));
  // The second "done" shows that the reloaded page gets answers over the bridge again, not just
  // that the server delivered it.
  EXPECT_TRUE(waitFor("test://done:5.1.5", 2));
}

}  // namespace
