// What the dispatcher hands to the page, evaluated in a JavaScript engine: every parameter and
// every answer arrives unchanged. Also the page-side script, the masking of logged requests and
// the plain-file copies of the page resources.
#include <gtest/gtest.h>

#include <QFile>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStringList>

#include "KVRConfig.h"
#include "KvrQmlResources.h"
#include "QMLNotify.h"
#include "ScriptRecorder.h"
#include "TestEnv.h"
#include "TSpdlog.h"
#include "Tools.h"

namespace {

// Texts that break when a value is pasted into script source or decoded once too often. In the
// fourth, for example, the backslash, u and 0041 are six separate characters and must not arrive
// as "A". The last one begins with a real NUL, which would cut the text short wherever it is
// handled as a C string.
const QStringList kHardTexts = {
    QStringLiteral("plain"),
    QString(),
    QStringLiteral("double \" and single ' quotes"),
    QStringLiteral("back\\slash \\\" \\u0041 \\n"),
    QStringLiteral("line\nbreak\r\nand\ttab"),
    QString::fromUtf8("separators \u2028 and \u2029 end"),
    QStringLiteral("</script><script>alert(1)</script>"),
    QStringLiteral("\"); window.hacked = true; ("),
    QString::fromUtf8("中文 ✓ \xF0\x9F\x98\x80"),
    QString(QChar(0)) + QStringLiteral("nul and \x01 control"),
};

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    logFile = kvr::test::home() + "/dispatcher.log";
    TSpdlog::registerLog(logFile.toUtf8().constData(), logFile.toUtf8().constData());
    // The component below is loaded from a qrc address, so the resources have to be registered
    // first.
    kvr::initQmlResources();
    engine.rootContext()->setContextProperty(QStringLiteral("cppLog"), TSpdlog::getInstance());
    engine.rootContext()->setContextProperty(QStringLiteral("cppTool"), Tools::getInstance());
    // The recording controller as it is before its upload part exists.
    engine.rootContext()->setContextProperty(QStringLiteral("recordDispatcher"), &recorder);
    engine.rootContext()->setContextProperty(QStringLiteral("cppCef"), &browser);
    engine.rootContext()->setContextProperty(QStringLiteral("cppNotify"), QMLNotify::getInstance());
    engine.rootContext()->setContextProperty(QStringLiteral("cppConfigFile"), KVRConfig::getInstance());
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/kvr_controls/KVRWebView.qml")));
    item.reset(component.create());
    // A null item means the QML did not compile or could not be created; the error string gives
    // the reason.
    ASSERT_TRUE(item) << component.errorString().toStdString();
  }
  void callQML(const QString& id, const QString& request) {
    const QJsonObject message{{"msgName", "callQML"}, {"id", id}, {"request", request}};
    // route is a QML function, so it is called by name and takes its argument as a QVariant. The
    // item lives in the test's thread, so the call is direct and the handler has run when callQML
    // returns.
    QMetaObject::invokeMethod(item.get(), "route",
                              Q_ARG(QVariant, QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact))));
  }

  QString log() const {
    // Flushed before reading, otherwise lines still in the logger's buffer would be missing from
    // the file.
    TSpdlog::flushAll();
    return QString::fromUtf8(kvr::test::readFile(logFile));
  }
  // The reply objects sent so far, as the page receives them.
  QList<QVariantMap> replies() const;

  QString logFile;
  QObject recorder;
  ScriptRecorder browser;
  QQmlEngine engine;
  // Declared last and so destroyed first: the item goes before the engine that made it, and the
  // engine before the recorder and browser objects its context points to.
  std::unique_ptr<QObject> item;
};

// Runs the script text with a page function that keeps its arguments; returns them.
QVariantList runInPage(const QString& script, const QString& function) {
  // A new engine for every script, so nothing one script leaves behind can reach the next.
  QJSEngine js;
  js.evaluate(QStringLiteral("var got = null; function %1() { got = Array.prototype.slice.call(arguments); }")
                  .arg(function));
  // A script that does not parse or that throws gives an error value, which fails the test along
  // with the script's text. If the function is never called, got stays null and the returned list
  // is empty.
  const QJSValue result = js.evaluate(script);
  EXPECT_FALSE(result.isError()) << result.toString().toStdString() << " in " << script.toStdString();
  return js.globalObject().property(QStringLiteral("got")).toVariant().toList();
}

// Runs every recorded script as the page would and keeps the single argument of qtQueryCallback; a
// script that passes no argument or several adds nothing to the list.
QList<QVariantMap> Dispatcher::replies() const {
  QList<QVariantMap> out;
  for (const QString& text : browser.sent) {
    const QVariantList args = runInPage(text, QStringLiteral("qtQueryCallback"));
    if (args.size() == 1) out << args[0].toMap();
  }
  return out;
}

// A service that is not there yet is named in the log and in the page's failure reply; an
// absent object is named once.
TEST_F(Dispatcher, MissingServicesAreNamedAndRefusedNotAnsweredAsDone) {
  const struct {
    const char* request;
    const char* missing;  // empty: answered with success
  } rows[] = {
      {R"(reupload_audio://{"lesson_token":"L1"})", "recordDispatcher.handUpload"},
      {"reupload_audio_list://a,b", "recordDispatcher.handUpload"},
      {"capture_image://", ""},  // the screenshot service exists
      {"system_info://", ""},  // the system report exists
      {R"(user://{"userType":"student","userID":"u1","userName":"A","token":"t"})", ""},
  };
  for (const auto& row : rows) {
    // Cleared for each row, so the one reply expected below belongs to this request.
    browser.sent.clear();
    callQML("9", QString::fromUtf8(row.request));
    const QList<QVariantMap> got = replies();
    ASSERT_EQ(got.size(), 1) << row.request;
    const QString missing = QString::fromUtf8(row.missing);
    if (missing.isEmpty()) {
      EXPECT_EQ(got[0].value("status").toString(), "success") << row.request;
      continue;
    }
    // A refusal carries the request's id and names the method, for example
    // "recordDispatcher.handUpload is not available", and the log names the same method.
    EXPECT_EQ(got[0].value("status").toString(), "failure") << row.request;
    EXPECT_EQ(got[0].value("id").toString(), "9");
    EXPECT_EQ(got[0].value("failureMsg").toString(), missing + " is not available") << row.request;
    EXPECT_TRUE(log().contains("missing method " + missing)) << row.request;
  }
  EXPECT_TRUE(log().contains("missing method recordDispatcher.autoUpload"));  // at sign-in

  // The providers do not exist here: said once, however often they are asked for.
  callQML("10", "qcloud://VoiceLogout");
  callQML("11", "qcloud://VoiceLogout");
  // Two requests went to the provider, yet its absence appears only once in the log.
  EXPECT_EQ(log().count("iliveEngine is not available"), 1);
}

// A request is logged masked and at most 2 KiB of it, with its length.
TEST_F(Dispatcher, LongRequestsAreLoggedShortAndMasked) {
  const QString filler(1024 * 1024 - 200, QLatin1Char('x'));
  // The first key spells "token" with a JSON escape for the t and holds an array, so masking that
  // looks only for the plain key with a text value would let it through. The last secret comes
  // after almost 1 MiB of filler, far beyond the part that is logged.
  const QString big = QStringLiteral(R"(user://{"\u0074oken":["s3cret-a"],"token":"s3cret-b","pad":")") + filler +
                      QStringLiteral(R"(","sig":"s3cret-c"})");
  // The log may already hold lines from before, so its length is noted here and only what follows
  // is examined.
  const int before = log().size();
  callQML("1", big);
  callQML("2", QStringLiteral(R"(jsVersion://{"token":["s3cret-d"]})"));
  const QString text = log().mid(before);
  const QStringList lines = text.split(QLatin1Char('\n')).filter(QStringLiteral("recv H5:"));
  ASSERT_EQ(lines.size(), 2) << text.left(4000).toStdString();
  // 2048 characters of request, with 200 to spare for the line's prefix and the note of the
  // length.
  EXPECT_LT(lines[0].size(), 2048 + 200);
  // The length of the whole (masked) text.
  EXPECT_TRUE(lines[0].contains(QString::number(Tools::getInstance()->maskCredentials(big).size()) + " characters"))
      << lines[0].toStdString();
  // An array value is replaced as a whole by bare asterisks, whereas a text value keeps its quotes
  // around them, as the LogMasking cases show.
  EXPECT_TRUE(lines[1].contains(R"(jsVersion://{"token":***})")) << lines[1].toStdString();
  // Checks everything logged since the start of the test, not just the two request lines.
  EXPECT_FALSE(text.contains(QStringLiteral("s3cret")));
}

// Notifications carry outside texts (addresses, page values): logged short, like requests.
TEST_F(Dispatcher, LongNotificationsAreLoggedShort) {
  const QString filler(1024 * 1024, QLatin1Char('y'));
  const QString json = QString::fromUtf8(
      QJsonDocument(QJsonObject{{"func", "jsProbe"}, {"param", QJsonArray{filler}}}).toJson(QJsonDocument::Compact));
  const int before = log().size();
  // The notification reaches the dispatcher through cppNotify, and the script is already recorded
  // when the call returns, so no waiting is needed.
  QMLNotify::getInstance()->triggerSgNotifyH5(json);
  ASSERT_EQ(browser.sent.size(), 1);
  EXPECT_TRUE(browser.sent[0].contains(filler));  // the page still gets all of it
  const QStringList lines = log().mid(before).split(QLatin1Char('\n')).filter(QStringLiteral("call H5:"));
  ASSERT_EQ(lines.size(), 1);
  EXPECT_LT(lines[0].size(), 2048 + 200);
  // The length given is that of the whole notification JSON, not of the filler or of the shortened
  // text.
  EXPECT_TRUE(lines[0].contains(QString::number(json.size()) + " characters")) << lines[0].left(300).toStdString();
}

TEST_F(Dispatcher, PageFunctionParametersArriveUnchanged) {
  QJsonArray params;
  // One parameter per text, so a text that breaks out of its quotes also changes the number of
  // arguments.
  for (const QString& text : kHardTexts) params.append(text);
  QMLNotify::getInstance()->triggerSgNotifyH5(QString::fromUtf8(
      QJsonDocument(QJsonObject{{"func", "jsProbe"}, {"param", params}}).toJson(QJsonDocument::Indented)));
  // And through one of the real builders.
  QMLNotify::getInstance()->triggerSgNotifyH5(QMLNotify::getInstance()->callH5_alert(kHardTexts.join("|")));
  ASSERT_EQ(browser.sent.size(), 2);

  const QString& call = browser.sent[0];
  // Inside an HTML script element this text would end the script early, whatever quotes surround
  // it, so it must not appear in the call in any letter case.
  EXPECT_FALSE(call.contains(QStringLiteral("</script"), Qt::CaseInsensitive)) << call.toStdString();
  // U+2028 and U+2029 are legal in JSON but end a line in older JavaScript, which would break a
  // string literal, so they must not appear raw in the script.
  EXPECT_FALSE(call.contains(QChar(0x2028)));
  EXPECT_FALSE(call.contains(QChar(0x2029)));
  const QVariantList got = runInPage(call, QStringLiteral("jsProbe"));
  ASSERT_EQ(got.size(), kHardTexts.size());
  for (int i = 0; i < kHardTexts.size(); ++i) {
    // The type is checked as well as the text, because an empty text that arrived as null would
    // also convert to an empty string.
    EXPECT_EQ(got[i].userType(), QMetaType::QString) << i;
    // Compared as std::string, which keeps its length, so the text after the NUL counts too.
    EXPECT_EQ(got[i].toString().toStdString(), kHardTexts[i].toStdString()) << i;
  }

  // The page function's name is read from what the builder itself produces, so this test does not
  // depend on how it is spelled.
  const QString alertName = QJsonDocument::fromJson(QMLNotify::getInstance()->callH5_alert("x").toUtf8())
                                .object()
                                .value("func")
                                .toString();
  const QVariantList alertArgs = runInPage(browser.sent[1], alertName);
  ASSERT_EQ(alertArgs.size(), 1);
  EXPECT_EQ(alertArgs[0].toString().toStdString(), kHardTexts.join("|").toStdString());
}

TEST_F(Dispatcher, AnswersCarryTheRequestTextUnchanged) {
  for (int i = 0; i < kHardTexts.size(); ++i) callQML(QString::number(i) + kHardTexts[i], "jsVersion://" + kHardTexts[i]);
  ASSERT_EQ(browser.sent.size(), kHardTexts.size());
  for (int i = 0; i < kHardTexts.size(); ++i) {
    const QString& text = browser.sent[i];
    EXPECT_FALSE(text.contains(QStringLiteral("</script"), Qt::CaseInsensitive));
    const QVariantList args = runInPage(text, QStringLiteral("qtQueryCallback"));
    ASSERT_EQ(args.size(), 1);
    const QVariantMap reply = args[0].toMap();
    // The page finds its callbacks by the request text, so a single changed character here would
    // leave the answer without a receiver.
    EXPECT_EQ(reply.value("request").toString().toStdString(), ("jsVersion://" + kHardTexts[i]).toStdString()) << i;
    EXPECT_EQ(reply.value("id").toString().toStdString(), (QString::number(i) + kHardTexts[i]).toStdString()) << i;
    EXPECT_EQ(reply.value("status").toString().toStdString(), "success");
    EXPECT_EQ(reply.value("successMsg").toString().toStdString(), "5.1.5");
  }
}

// The page-side script in an engine whose global object stands for the window.
class PageScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // With window as the global object itself, whatever the script sets on window can also be
    // called by its plain name, as in a browser.
    js.globalObject().setProperty(QStringLiteral("window"), js.globalObject());
    // Sets up the client's functions and the helpers before the script is loaded. query() returns
    // the id that qtQuery wrote into the message. reply() always uses the id "x", which no request
    // has, so a callback can be reached only through the request text.
    const QJSValue r = js.evaluate(R"(
      var sent = [], opened = [], forwarded = [], calls = [];
      function callQML(id, request) { sent.push([id, request]); }
      function openWeb(url, name) { opened.push([url, name]); }
      function forwardMQTT(msg) { forwarded.push(msg); }
      function query(request, tag) {
        var msg = { request: request,
                    onSuccess: function (m) { calls.push(tag + ":ok:" + m); },
                    onFailure: function (v, m) { calls.push(tag + ":fail:" + v + ":" + m); } };
        qtQuery(msg);
        return msg.id;
      }
      function reply(request, status, extra) {
        var o = { request: request, status: status, id: "x" };
        for (var k in extra) o[k] = extra[k];
        qtQueryCallback(o);
      })");
    ASSERT_FALSE(r.isError()) << r.toString().toStdString();
    const QString script =
        QString::fromUtf8(kvr::test::readFile(kvr::test::sourceDir() + "/resources/res/qchannel-js/kvrqml.js"));
    ASSERT_FALSE(script.isEmpty());
    const QJSValue loaded = js.evaluate(script);
    ASSERT_FALSE(loaded.isError()) << loaded.toString().toStdString();
  }
  // Gives the result as text, so numbers are compared as "1". An error fails the test but does not
  // stop it.
  QString eval(const QString& code) {
    const QJSValue v = js.evaluate(code);
    EXPECT_FALSE(v.isError()) << code.toStdString() << ": " << v.toString().toStdString();
    return v.toString();
  }
  QJSEngine js;
};

TEST_F(PageScript, RequestsAreNumberedAndSentWithTheirIdAsText) {
  EXPECT_EQ(eval("query('a://', 'a')"), "1");
  EXPECT_EQ(eval("query('b://', 'b')"), "2");
  EXPECT_EQ(eval("query('a://', 'a2')"), "3");
  EXPECT_EQ(eval("JSON.stringify(sent)"), R"([["1","a://"],["2","b://"],["3","a://"]])");
  EXPECT_EQ(eval("typeof sent[0][0]"), "string");
}

TEST_F(PageScript, RepliesReachTheCallbacksOfTheirRequestOnce) {
  eval("query('a://', 'a1'); query('a://', 'a2'); query('b://', 'b'); query('c://', 'c');");
  eval("reply('a://', 'success', {successMsg: 'one'})");         // the second entry took the first's place
  eval("reply('a://', 'success', {successMsg: 'two'})");         // nothing pending any more
  eval("reply('b://', 'failure', {failureVal: 7, failureMsg: 'no'})");
  // Any status other than "success" counts as a failure here: "other" calls onFailure with its
  // value and message.
  eval("reply('c://', 'other', {failureVal: 'v', failureMsg: 'm'})");
  eval("reply('unknown://', 'success', {successMsg: 'z'})");
  eval("qtQueryCallback(JSON.stringify({request: 'd://', status: 'success', successMsg: 's'}))");
  EXPECT_EQ(eval("calls.join('|')"), "a2:ok:one|b:fail:7:no|c:fail:v:m");
}

TEST_F(PageScript, OnlyRequestsWithCallbacksAreKept) {
  // None of these has a callback, so no entry is kept; otherwise a page that logs through requests
  // would grow the table with every line.
  eval("for (var i = 0; i < 100; ++i) qtQuery({ request: 'log://' + i });");
  EXPECT_EQ(eval("qtQueryPending()"), "0");
  // One callback is enough to be kept: the second request has only onFailure, and the count is 2.
  eval("query('a://', 'a1'); qtQuery({ request: 'b://', onFailure: function () { calls.push('b:fail'); } });");
  EXPECT_EQ(eval("qtQueryPending()"), "2");
  // A newer request of the same text without callbacks replaces the waiting one.
  eval("qtQuery({ request: 'a://' })");
  EXPECT_EQ(eval("qtQueryPending()"), "1");
  eval("reply('a://', 'success', {successMsg: 'x'}); reply('b://', 'failure', {failureVal: 1, failureMsg: 'm'})");
  EXPECT_EQ(eval("calls.join('|')"), "b:fail");
  EXPECT_EQ(eval("qtQueryPending()"), "0");
}

TEST_F(PageScript, RequestTextsThatNameObjectMembersAreOrdinaryKeys) {
  // These names exist on every ordinary JavaScript object. A plain lookup would find an inherited
  // member for toString, which was never asked, and a plain assignment to __proto__ would store no
  // entry.
  eval("query('__proto__', 'p'); query('constructor', 'k');");
  eval("reply('constructor', 'success', {successMsg: 1}); reply('toString', 'success', {successMsg: 2});");
  eval("reply('__proto__', 'success', {successMsg: 3})");
  // The order is that of the replies, not of the requests: constructor was answered first, and the
  // toString reply called nothing.
  EXPECT_EQ(eval("calls.join('|')"), "k:ok:1|p:ok:3");
}

TEST_F(PageScript, WindowOpenAndMqttGoToTheClient) {
  // window.open is replaced by the page script and ends in the client's openWeb with address and
  // name; mqttQuery passes its text on to forwardMQTT.
  eval("window.open('https://a.test/x', 'n'); mqttQuery('topic')");
  EXPECT_EQ(eval("JSON.stringify(opened)"), R"([["https://a.test/x","n"]])");
  EXPECT_EQ(eval("JSON.stringify(forwarded)"), R"(["topic"])");
}

TEST(LogMasking, RequestsAreLoggedWithoutCredentials) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"qcloud://VoiceInit:alice:pa55", "qcloud://VoiceInit:***:***"},
      {"qcloud://VoiceInit:alice", "qcloud://VoiceInit:***"},
      {"qcloud://VoiceInit:alice:pa55:extra", "qcloud://VoiceInit:***:***:extra"},
      {R"(user://{"userType":"student","token":"abc"})", R"(user://{"userType":"student","token":"***"})"},
      {R"(agora://VoiceRoomLogin:{"sig":"s1","courseId":"c"})", R"(agora://VoiceRoomLogin:{"sig":"***","courseId":"c"})"},
      {R"(x://{"account":"bob"})", R"(x://{"account":"***"})"},
      {"jsVersion://", "jsVersion://"},
  };
  // For VoiceInit the first two fields after the name are masked and a third stays readable:
  // alice:pa55:extra becomes ***:***:extra. In the JSON cases only the values of token, sig and
  // account are hidden, while userType and courseId remain.
  for (const Case& c : cases)
    EXPECT_EQ(Tools::getInstance()->maskCredentials(QString::fromUtf8(c.text)).toStdString(), c.expected) << c.text;
}

// The error page and the script lie as plain files beside the program and in the resources.
TEST(PageFiles, PlainCopiesMatchTheResourceSources) {
  const QString src = kvr::test::sourceDir();
  const QString res = kvr::test::resourcesDir();
  const QStringList files = {"html/404.html", "html/404.png", "qchannel-js/kvrqml.js"};
  for (const QString& f : files) {
    const QByteArray original = kvr::test::readFile(src + "/resources/res/" + f);
    // An unreadable source could compare equal to an equally unreadable copy, so the source has to
    // have content before the comparison means anything.
    ASSERT_FALSE(original.isEmpty()) << f.toStdString();
    EXPECT_EQ(kvr::test::readFile(res + "/res/" + f), original) << f.toStdString();
  }
  EXPECT_TRUE(KVRConfig::getInstance()->get404Url().endsWith("/res/html/404.html"));
  // The resources are registered before the ":/" paths are opened. Compiled in, the files lie
  // without the "res" folder, for example ":/html/404.html".
  kvr::initQmlResources();
  for (const QString& f : files) {
    QFile compiledIn(":/" + f);
    EXPECT_TRUE(compiledIn.open(QIODevice::ReadOnly)) << f.toStdString();
    EXPECT_EQ(compiledIn.readAll(), kvr::test::readFile(src + "/resources/res/" + f)) << f.toStdString();
  }
}

}  // namespace
