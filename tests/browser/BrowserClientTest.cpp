// The browser client's decisions, driven with a recording browser and frame.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

#include "BrowserFakes.h"
#include "CefApp.h"
#include "DirHelper.h"
#include "KVRConfig.h"
#include "PageAddress.h"
#include "QCefApp.h"
#include "QCefClient.h"
#include "QCefContext.h"
#include "TSpdlog.h"
#include "TestEnv.h"

namespace {
const QString kMain = QStringLiteral("https://www.kelvorin.com/qt4/");

// Gives each test a client whose first browser, with id 1, is a fake on the main page. No page is
// really loaded: the tests call the client's handler methods directly and read the outcome from
// the frame's recorded loads, from signals or from the log.
class ClientTest : public ::testing::Test {
 protected:
  // The order matters. The configuration is created before the two addresses are written, so its
  // first-run defaults cannot replace them, and OnAfterCreated() then makes the fake the client's
  // first browser.
  void SetUp() override {
    logFile = kvr::test::home() + "/client.log";
    TSpdlog::registerLog(logFile.toUtf8().constData(), logFile.toUtf8().constData());
    KVRConfig::getInstance();  // writes the first-run defaults
    set("Browser/MainUrl", kMain);
    set("Browser/CDNUrl", "https://cdn.kelvorin.com");
    client = new QCefClient;
    browser = new FakeBrowser(1, kMain);
    client->OnAfterCreated(browser.get());
  }
  // Writes to the INI file itself rather than through KVRConfig. The QSettings object is destroyed
  // on return, which writes the value out, so code that reads the file afterwards finds it.
  static void set(const QString& key, const QString& value) {
    QSettings s(DirHelper::getInstance()->configPath() + "/config.ini", QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    s.setValue(key, value);
  }
  // Flushes before reading, because messages still held in the logger's buffers would be absent
  // from the file and checks for a missing text would prove nothing.
  QString log() const {
    TSpdlog::flushAll();
    return QString::fromUtf8(kvr::test::readFile(logFile));
  }
  // Reports a failed load as the engine would, with a fixed code and text. Only the failed address
  // varies; the frame passed along is still the main frame, whose own address stays kMain.
  void fail(const QString& url) {
    client->OnLoadError(browser.get(), browser->frame.get(), -105, "ERR_NAME_NOT_RESOLVED", toCefString(url));
  }

  QString logFile;
  CefRefPtr<QCefClient> client;
  CefRefPtr<FakeBrowser> browser;
};

TEST_F(ClientTest, MainPageFailuresCycleTheFourVariantsThenShowTheErrorPage) {
  // Each pass asks for the current main address, which the failure before it has moved on by one.
  // Starting from kMain the retries go to the CDN over https, the main host over http, the CDN
  // over http and then kMain again, so four failures give four loads and no error page.
  for (int i = 0; i < 4; ++i) fail(KVRConfig::getInstance()->getMainUrl());
  EXPECT_EQ(browser->frame->loads, QStringList({"https://cdn.kelvorin.com/qt4/", "http://www.kelvorin.com/qt4/",
                                                "http://cdn.kelvorin.com/qt4/", kMain}));
  EXPECT_FALSE(log().contains("网页加载失败"));

  // Four steps have brought the current address back to kMain. This fifth failure ends the series:
  // the load it causes is the local error page, and only now is the final failure logged.
  fail(KVRConfig::getInstance()->getMainUrl());
  EXPECT_EQ(browser->frame->loads.size(), 5);
  EXPECT_EQ(browser->frame->loads.last(), KVRConfig::getInstance()->get404Url());
  EXPECT_TRUE(log().contains("网页加载出错 code:-105 message:ERR_NAME_NOT_RESOLVED url:https://www.kelvorin.com/qt4/"));
  EXPECT_TRUE(log().contains("网页加载失败"));

  // The counter starts again: the next failure is a retry, not the error page.
  fail(KVRConfig::getInstance()->getMainUrl());
  // The CDN address over https is the first step away from kMain, so the cycle of variants has
  // started from the beginning along with the counter.
  EXPECT_EQ(browser->frame->loads.last(), "https://cdn.kelvorin.com/qt4/");
}

TEST_F(ClientTest, OnlyMainPageErrorsBeforeItLoadedAreRetried) {
  // Neither address is the main page: one is a file below it on the same host, the other has the
  // same path on another host. Both must leave the list of loads empty and the mode at its first
  // value, 1.
  fail("https://www.kelvorin.com/qt4/missing.png");
  fail("https://other.example/qt4/");
  EXPECT_TRUE(browser->frame->loads.isEmpty());
  EXPECT_EQ(KVRConfig::getInstance()->getMainUrlMode(), 1);

  // The engine reports the address in its own spelling.
  fail("https://WWW.kelvorin.com:443/qt4/#top");
  // The reported address differs from the main one only in the case of the host, the explicit
  // default port and the fragment, so it counts as the main page and causes the first retry.
  EXPECT_EQ(browser->frame->loads.size(), 1);

  // Once the page has loaded with status 200, a later failure of the same address causes no retry,
  // so the count stays at the one load from before.
  client->OnLoadEnd(browser.get(), browser->frame.get(), 200);
  fail(KVRConfig::getInstance()->getMainUrl());
  EXPECT_EQ(browser->frame->loads.size(), 1);
}

TEST_F(ClientTest, HttpErrorStatusDoesNotCountAsLoaded) {
  // A server's error page also finishes loading, so the end of a load is not enough to count as
  // success. With status 404 the failure that follows must still lead to a retry.
  client->OnLoadEnd(browser.get(), browser->frame.get(), 404);
  fail(KVRConfig::getInstance()->getMainUrl());
  EXPECT_EQ(browser->frame->loads.size(), 1);
}

TEST_F(ClientTest, OnlyTheClassPageLoadingCountsAsLoaded) {
  // The local error page (a status as if it came over HTTP) and other sites do not count.
  for (const QString& other : {KVRConfig::getInstance()->get404Url(), QString("https://other.example/qt4/")}) {
    // Both are main frames and both report status 200, so their address is the only thing that can
    // keep them from counting as the class page.
    CefRefPtr<FakeFrame> frame = new FakeFrame(other, true);
    client->OnLoadEnd(browser.get(), frame.get(), 200);
  }
  fail(KVRConfig::getInstance()->getMainUrl());
  EXPECT_EQ(browser->frame->loads.size(), 1);
  // Any page of the class site does (a redirect to its sign-in page included).
  CefRefPtr<FakeFrame> signIn = new FakeFrame("https://cdn.kelvorin.com/login", true);
  // The path lies outside /qt4/ and the host is the CDN's, so the match is by site and not by full
  // address. The failure after it adds no load and the count stays at 1.
  client->OnLoadEnd(browser.get(), signIn.get(), 200);
  fail(KVRConfig::getInstance()->getMainUrl());
  EXPECT_EQ(browser->frame->loads.size(), 1);
}

TEST_F(ClientTest, WindowManagerCloseIsTakenOverOnlyForTheFirstBrowserWithAListener) {
  CefRefPtr<FakeBrowser> popup = new FakeBrowser(2, kMain);
  client->OnAfterCreated(popup.get());
  EXPECT_FALSE(client->DoClose(browser.get()));  // nobody ends the program: the browser closes
  // The spy's connection is the listener. The same call returned false just before it existed and
  // returns true from here on, which tells the engine that the close is being handled elsewhere.
  QSignalSpy requested(client.get(), &QCefClient::sgCloseRequested);
  EXPECT_TRUE(client->DoClose(browser.get()));
  // The pop-up shares the client but is not its first browser, so its close goes ahead and sends
  // no signal; the count of one comes from the first browser alone.
  EXPECT_FALSE(client->DoClose(popup.get()));
  EXPECT_EQ(requested.count(), 1);
}

TEST_F(ClientTest, PageMessagesAreRelayedOnlyFromTheFirstBrowsersTrustedMainFrame) {
  QSignalSpy spy(client.get(), &QCefClient::sgWebMsgReceived);
  CefRefPtr<FakeBrowser> popup = new FakeBrowser(2, kMain);
  client->OnAfterCreated(popup.get());  // a pop-up on the same client
  const QString ok = R"({"msgName":"callQML","id":"1","request":"{}"})";
  // One message as it is delivered: frameUrl and mainFrame describe the sending frame, browser the
  // window it belongs to, and what names the row when a check fails.
  struct Case {
    const char* what;
    CefRefPtr<CefBrowser> browser;
    QString frameUrl;
    bool mainFrame;
    QString text;
    bool relayed;
  };
  // The value alone has kMaxPageMessageBytes characters, and the JSON around it adds 8 more. The
  // text is therefore a valid object just above the limit, and only its size can be the reason to
  // drop it.
  const QString huge = QStringLiteral("{\"a\":\"%1\"}").arg(QString(QCefClient::kMaxPageMessageBytes, 'x'));
  // Each row to be dropped breaks one rule and keeps the others, so a wrong result points at the
  // rule concerned. The accepted rows cover the main address, a variant with another host and
  // scheme, and the local error page, while a different local file is refused.
  const Case cases[] = {
      {"main page", browser.get(), kMain + "class?id=3", true, ok, true},
      {"cdn variant over http", browser.get(), "http://cdn.kelvorin.com/qt4/", true, ok, true},
      {"error page", browser.get(), KVRConfig::getInstance()->get404Url(), true, ok, true},
      {"sub-frame", browser.get(), kMain, false, ok, false},
      {"pop-up browser", popup.get(), kMain, true, ok, false},
      {"other origin", browser.get(), "https://evil.example/qt4/", true, ok, false},
      {"other port", browser.get(), "https://www.kelvorin.com:8443/qt4/", true, ok, false},
      {"other local file", browser.get(), "file:///tmp/404.html", true, ok, false},
      {"not JSON", browser.get(), kMain, true, "callQML(1)", false},
      {"JSON array", browser.get(), kMain, true, "[1,2]", false},
      {"over 1 MiB", browser.get(), kMain, true, huge, false},
  };
  for (const Case& c : cases) {
    spy.clear();
    CefRefPtr<CefFrame> frame = new FakeFrame(c.frameUrl, c.mainFrame);
    client->OnProcessMessageReceived(c.browser, frame, PID_RENDERER, CefProcessMessage::Create(toCefString(c.text)));
    // Asserts instead of expecting, because the next line reads the first recorded signal and
    // needs one to be there.
    ASSERT_EQ(spy.count(), c.relayed ? 1 : 0) << c.what;
    if (c.relayed) EXPECT_EQ(spy.first().first().toString(), c.text) << c.what;
  }
  // The log gives the origin only, with the default port written out and the path left off.
  EXPECT_TRUE(log().contains("网页消息已丢弃 reason:untrusted origin from:https://evil.example:443"));
  EXPECT_FALSE(log().contains("callQML(1)"));  // the text itself is never logged
}

TEST_F(ClientTest, ChangedPageSettingsCountFromTheNextMessage) {
  QSignalSpy spy(client.get(), &QCefClient::sgWebMsgReceived);
  const QString accelerated = QString::fromUtf8(KVRConfig::kAcceleratedUrl);
  // Clears the spy first, so the result speaks for this one message. Browser, main frame and text
  // are acceptable each time, which leaves the frame's address to decide.
  auto relayed = [&](const QString& frameUrl) {
    spy.clear();
    CefRefPtr<CefFrame> frame = new FakeFrame(frameUrl, true);
    client->OnProcessMessageReceived(browser.get(), frame, PID_RENDERER,
                                     CefProcessMessage::Create(toCefString(R"({"msgName":"callQML"})")));
    return spy.count() == 1;
  };
  // Each address twice: the second ask is answered from what the first one found.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(relayed(kMain));
    EXPECT_FALSE(relayed(accelerated));
  }
  // Both answers found above are now wrong: kMain has to change from accepted to refused and the
  // accelerated address from refused to accepted. An answer remembered across the switch would
  // fail here, with the client still the same object.
  KVRConfig::getInstance()->setGlobalAccSwicth(true);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(relayed(kMain));
    EXPECT_TRUE(relayed(accelerated + "class"));
  }
  KVRConfig::getInstance()->setGlobalAccSwicth(false);
  // Switching back must bring back every variant of the main address, not just the one asked about
  // earlier, so the CDN form over http is checked too.
  EXPECT_TRUE(relayed(kMain));
  EXPECT_TRUE(relayed("http://cdn.kelvorin.com/qt4/"));
  EXPECT_FALSE(relayed(accelerated));
  EXPECT_TRUE(relayed(KVRConfig::getInstance()->get404Url()));
}

TEST_F(ClientTest, DebugSwitchGovernsTheDevToolsKeyAndEditKeysAreLeftToTheEngine) {
  QSignalSpy spy(client.get(), &QCefClient::sgOpenDebugBrowser);
  // The raw key-down is the default because it is the event that opens the tools. OnPreKeyEvent()
  // returns true when it consumes a key, so false means that the page still gets it.
  auto press = [&](uint32_t modifiers, int key, cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN) {
    CefKeyEvent e;
    e.type = type;
    e.modifiers = modifiers;
    e.windows_key_code = key;
    return client->OnPreKeyEvent(browser.get(), e, nullptr, nullptr);
  };
  EXPECT_FALSE(press(0, VKEY_F12));
  EXPECT_EQ(spy.count(), 0);

  set("Browser/DebugMode", "true");
  set("Browser/Port", "40999");
  EXPECT_FALSE(press(0, VKEY_F12));  // the key still reaches the page
  press(0, VKEY_F12, KEYEVENT_KEYUP);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.first().at(0).toString(), "debug");
  EXPECT_EQ(spy.first().at(2).toString(), "http://127.0.0.1:40999");

  // Tries three modifiers with five letters. The fake frame would record any editing command
  // issued by the client, and the list must stay empty because the engine carries out these
  // shortcuts itself.
  for (uint32_t mod :
       {uint32_t(EVENTFLAG_SHIFT_DOWN), uint32_t(EVENTFLAG_CONTROL_DOWN), uint32_t(EVENTFLAG_COMMAND_DOWN)})
    for (int key : {VKEY_A, VKEY_Z, VKEY_X, VKEY_C, VKEY_V}) press(mod, key);
  EXPECT_TRUE(browser->frame->edits.isEmpty()) << browser->frame->edits.join(',').toStdString();
}

// A menu reduced to its number of entries. Clear() sets that number to zero, which is how the test
// sees that the client emptied the menu.
class FakeMenu : public CefMenuModel {
 public:
  explicit FakeMenu(size_t n) : n(n) {}
  size_t GetCount() override { return n; }
  bool Clear() override {
    n = 0;
    return true;
  }
  size_t n;
  IMPLEMENT_REFCOUNTING(FakeMenu);
};
class FakeParams : public CefContextMenuParams {
 public:
  explicit FakeParams(int f) : f(f) {}
  int GetTypeFlags() override { return f; }
  int f;
  IMPLEMENT_REFCOUNTING(FakeParams);
};

TEST_F(ClientTest, ContextMenuIsRemovedOnPlainPageAreasOnly) {
  const struct {
    int flags;
    bool removed;
  } cases[] = {{CM_TYPEFLAG_PAGE, true},       {CM_TYPEFLAG_FRAME, true},     {CM_TYPEFLAG_LINK, false},
               {CM_TYPEFLAG_SELECTION, false}, {CM_TYPEFLAG_EDITABLE, false}, {CM_TYPEFLAG_MEDIA, false}};
  for (const auto& c : cases) {
    // Starts with three entries, so a count of zero afterwards can only come from Clear().
    CefRefPtr<FakeMenu> menu = new FakeMenu(3);
    client->OnBeforeContextMenu(browser.get(), browser->frame.get(), new FakeParams(c.flags), menu.get());
    EXPECT_EQ(menu->n == 0, c.removed) << c.flags;
  }
}

TEST_F(ClientTest, FirstBrowserIsKeptAndCloseIsReported) {
  CefRefPtr<FakeBrowser> later = new FakeBrowser(7, kMain);
  client->OnAfterCreated(later.get());
  // The second OnAfterCreated() must not replace the browser from SetUp(), so the client still
  // answers with id 1 and not 7.
  EXPECT_EQ(client->browser()->GetIdentifier(), 1);

  QSignalSpy closed(client.get(), &QCefClient::sgCloseBrowser);
  // The browser that closes here is the later one, so the report is not limited to the first. Its
  // closed flag is set only by CloseBrowser(), which shows that the client called that on it.
  client->OnBeforeClose(later.get());
  EXPECT_TRUE(later->closed);
  EXPECT_EQ(closed.count(), 1);
}

TEST(PageAddressTest, NormalizedFormMatchesEngineSpellings) {
  // The first three pairs differ in ways that do not change the page: an empty path against "/",
  // host case with the default port, and dot segments with a fragment. The last three must stay
  // different, because scheme, trailing slash and query each select another address.
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/", true},
      {"https://Example.COM:443/qt4/", "https://example.com/qt4/", true},
      {"https://example.com/a/../qt4/#x", "https://example.com/qt4/", true},
      {"https://example.com/qt4/", "http://example.com/qt4/", false},
      {"https://example.com/qt4/", "https://example.com/qt4", false},
      {"https://example.com/qt4/?a=1", "https://example.com/qt4/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PageAddress::normalized(c.a) == PageAddress::normalized(c.b), c.same) << c.a << " vs " << c.b;
  // The port is filled in from the scheme, so 443 appears although the address has none. A file
  // address has no host and gives an empty origin.
  EXPECT_EQ(PageAddress::origin("https://A.example/x"), "https://a.example:443");
  EXPECT_EQ(PageAddress::origin("file:///tmp/x.html"), "");
}

TEST(BrowserApp, AddsTheEngineSwitchesAndCreatesNoBrowserBeforeItIsReady) {
  CefRefPtr<QCefApp> app = new QCefApp;
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  const char* argv[] = {"kelvorin", "--enable-chrome-runtime", "--lang=zh"};
  line->InitFromArgv(3, argv);
  app->OnBeforeCommandLineProcessing(CefString(), line);
  EXPECT_TRUE(line->HasSwitch("enable-chrome-runtime"));
  EXPECT_EQ(line->GetSwitchValue("lang").ToString(), "zh");
  // Compares the whole list in order: the program's own arguments stay first and unchanged, and
  // the added switches follow them.
  const std::vector<std::string> expected = {"kelvorin",
                                             "--enable-chrome-runtime",
                                             "--lang=zh",
                                             "--disable-gpu-vsync",
                                             "--disable-accelerated-2d-canvas",
                                             "--enable-begin-frame-scheduling=1",
                                             "--autoplay-policy=no-user-gesture-required",
                                             "--renderer-process-limit=1"};
  EXPECT_EQ(line->GetArgv(), expected);

  // This app was never initialised through a context, so it is not ready and the request is
  // refused with false. The null client passed here is never put to use.
  EXPECT_FALSE(app->addBrowser(nullptr, "QCefView", false, kMain, 800, 600, 0, 0));
}

TEST(BrowserContext, MissingEngineIsReportedAsFailure) {
  // Names a helper program that does not exist, which has to be set before initCef() looks for it.
  // The result is then 1 and the context has no app, in contrast to the -1 of a successful start
  // in the next test.
  qputenv("QTWEBENGINEPROCESS_PATH", QByteArray(kvr::test::home().toUtf8() + "/no/QtWebEngineProcess"));
  QCefContext context;
  char arg0[] = "kelvorin";
  char* argv[] = {arg0, nullptr};
  int argc = 1;
  EXPECT_EQ(context.initCef(argc, argv), 1);
  EXPECT_EQ(context.app(), nullptr);
}
}  // namespace

namespace {
TEST(BrowserContext, EngineGetsTheProgramArgumentsAndTheApplicationsSwitches) {
  // Both variables are set before initCef() runs and meet opposite fates: the inherited flag has
  // to survive next to the added switches, while the debugging port has to be removed.
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--inherited-flag");
  qputenv("QTWEBENGINE_REMOTE_DEBUGGING", "9999");
  QCefContext context;
  char arg0[] = "kelvorin";
  char arg1[] = "--lang=zh-CN";
  char* argv[] = {arg0, arg1, nullptr};
  int argc = 2;
  ASSERT_EQ(context.initCef(argc, argv), -1);
  ASSERT_TRUE(context.app()->isReady());
  const QStringList flags = QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")).split(' ');
  for (const char* expected :
       {"--inherited-flag", "--lang=zh-CN", "--disable-gpu-vsync", "--autoplay-policy=no-user-gesture-required",
        "--renderer-process-limit=1", "--disable-logging"})
    EXPECT_TRUE(flags.contains(expected)) << expected << " in " << flags.join(' ').toStdString();
  // The first argument is the program's name and not a switch, so it must be left out when the
  // arguments are handed on.
  EXPECT_FALSE(flags.contains("kelvorin"));
  // Debug mode is off: no remote debugging, whatever the environment says.
  EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_REMOTE_DEBUGGING"));
  EXPECT_TRUE(QFileInfo(DirHelper::getInstance()->cefCachePath()).isDir());
}
}  // namespace
