// The real client quits promptly while its log upload hangs on a storage service that never
// answers: by the page's close request and by SIGTERM. It also ends when the window manager
// closes its browser window, and on the page's close request while a pop-up is open.
#include <xcb/xcb.h>

#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include "LocalHttpServer.h"
#include "LocalNtpServer.h"
#include "LocalStorageServer.h"
#include "TestEnv.h"

using kvr::test::LocalHttpServer;
using kvr::test::LocalNtpServer;
using kvr::test::LocalStorageServer;

namespace {
const char* const kId = "LTAI5tQuitKeyId01";
const char* const kSecret = "quitSecretValue0123456789abcdE";

QString dataRoot() { return kvr::test::home() + "/.config/tessarin/kelvorin"; }
QString todaysLog() {
  return dataRoot() + "/log/KVRApp_" + QDate::currentDate().toString("yyyyMMdd") + ".log";
}
bool logHas(const QString& text) { return QString::fromUtf8(kvr::test::readFile(todaysLog())).contains(text); }

// The page asks the client to close once the test allows it ("go" answers "yes").
const char* const kPage =
    "<!doctype html><html><body>page<script>"
    "setInterval(function () {"
    "  fetch('go').then(function (r) { return r.text(); }).then(function (t) {"
    "    if (t === 'yes') window.callQML('1', 'close_window');"
    "  }).catch(function () {});"
    "}, 200);"
    "</script></body></html>";

// Every address the client uses at the local servers; the class page at "/qt4/".
void pointAtLocalServers(const LocalHttpServer& service, const LocalNtpServer& ntp, const LocalStorageServer& storage) {
  kvr::test::writeFile(
      dataRoot() + "/deployment.ini",
      QStringLiteral("[Api]\nMainBase=%1\nSecondaryBase=%1\nTestBase=%1\n[Upload]\nHost=%1\n"
                     "[Network]\nPingUrl=%1ping\nGateway=127.0.0.1\nDnsServer=127.0.0.1\n[Time]\nServers=%2\n"
                     "[Storage]\nRegionalEndpoint=%3\nAccelerationEndpoint=%3\nAccessKeyId=%4\nAccessKeySecret=%5\n")
          .arg(service.baseUrl(), ntp.address(), storage.endpoint(), kId, kSecret)
          .toUtf8());
  QSettings s(dataRoot() + "/config/config.ini", QSettings::IniFormat);
  s.setValue("Browser/MainUrl", service.baseUrl() + "qt4/");
  s.setValue("Init/IsInit", "true");
  s.setValue("Init/Version", "5.1.5");
  s.setValue("UserSetting/UserID", "u42");
}

LocalHttpServer::Reply htmlPage(const QByteArray& body) {
  LocalHttpServer::Reply page;
  page.body = body;
  page.headers << qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8"));
  return page;
}

enum class QuitBy { PageClose, Sigterm };

class ClientQuit : public ::testing::TestWithParam<QuitBy> {};
}  // namespace

TEST_P(ClientQuit, EndsWithinFiveSecondsWhileTheLogUploadHangs) {
  LocalHttpServer service;
  LocalStorageServer storage(kId, kSecret);
  LocalStorageServer::Fault hang;
  hang.stall = true;  // every storage request: accepted, never answered
  storage.addFault(hang);
  LocalNtpServer ntp;
  service.route("GET", "/qt4/", htmlPage(kPage));
  pointAtLocalServers(service, ntp, storage);

  QProcess client;
  client.setProcessChannelMode(QProcess::ForwardedChannels);
  client.start(kvr::test::clientBinary(), QStringList());
  ASSERT_TRUE(client.waitForStarted(10000));
  // Start-up has sent the archive towards the storage service, which holds it.
  ASSERT_TRUE(kvr::test::waitFor([] { return logHas("启动：启动完成"); }, 60000));
  ASSERT_TRUE(kvr::test::waitFor([&] { return !storage.requests().isEmpty(); }, 60000));
  if (GetParam() == QuitBy::PageClose)
    ASSERT_TRUE(kvr::test::waitFor([&] { return service.requestCount("/qt4/go") > 0; }, 60000));

  QElapsedTimer quit;
  quit.start();
  if (GetParam() == QuitBy::PageClose) {
    LocalHttpServer::Reply go;
    go.body = "yes";
    service.route("GET", "/qt4/go", go);
  } else {
    ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
  }
  const bool ended = client.waitForFinished(60000);
  const qint64 took = quit.elapsed();
  if (!ended) {
    client.kill();
    client.waitForFinished(10000);
  }
  ASSERT_TRUE(ended) << "still running a minute after the quit";
  EXPECT_LT(took, 5000);
  EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
  EXPECT_TRUE(logHas("qpp->qml:complete app quit"));
  // The aborted upload's staging is gone and no archive was stored.
  EXPECT_FALSE(storage.hasObject("kelvorin-pc-files", "kelvorinLogs/"));
  QDirIterator it(dataRoot(), QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo f(it.next());
    EXPECT_NE(f.fileName(), "u42.zip") << f.filePath().toStdString();
    EXPECT_NE(f.fileName(), "u42") << f.filePath().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(ByCloseAndSignal, ClientQuit, ::testing::Values(QuitBy::PageClose, QuitBy::Sigterm),
                         [](const ::testing::TestParamInfo<QuitBy>& info) {
                           return std::string(info.param == QuitBy::PageClose ? "PageClose" : "Sigterm");
                         });

namespace {
// What a window manager sends when the user closes a window: WM_DELETE_WINDOW to the top-level
// window of the process that is titled `title` and lies `top` pixels from the top of the screen.
class WindowManagerClose {
 public:
  WindowManagerClose() : m_conn(xcb_connect(nullptr, nullptr)) {}
  ~WindowManagerClose() { xcb_disconnect(m_conn); }

  // 0 when there is no such window (yet).
  xcb_window_t find(qint64 pid, const QByteArray& title, int top) {
    if (xcb_connection_has_error(m_conn)) return 0;
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, screen->root), nullptr);
    if (!tree) return 0;
    xcb_window_t found = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
      const xcb_window_t w = children[i];
      xcb_get_window_attributes_reply_t* attrs =
          xcb_get_window_attributes_reply(m_conn, xcb_get_window_attributes(m_conn, w), nullptr);
      const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
      free(attrs);
      if (!viewable) continue;
      if (property(w, pidAtom, XCB_ATOM_CARDINAL).toUInt() != pid) continue;
      if (property(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) != title) continue;
      xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, w), nullptr);
      if (geometry && geometry->y == top) found = w;
      free(geometry);
    }
    free(tree);
    return found;
  }

  void close(xcb_window_t window) {
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_conn, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(m_conn);
  }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
  }
  // A CARDINAL as its number in text, a STRING as its bytes.
  QByteArray property(xcb_window_t w, xcb_atom_t name, xcb_atom_t type) {
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(m_conn, xcb_get_property(m_conn, 0, w, name, type, 0, 256), nullptr);
    QByteArray out;
    if (r && xcb_get_property_value_length(r) > 0) {
      const char* value = static_cast<const char*>(xcb_get_property_value(r));
      if (type == XCB_ATOM_CARDINAL && xcb_get_property_value_length(r) >= 4) {
        quint32 n = 0;
        std::memcpy(&n, value, 4);
        out = QByteArray::number(n);
      } else {
        out = QByteArray(value, xcb_get_property_value_length(r));
      }
    }
    free(r);
    return out;
  }
  xcb_connection_t* m_conn;
};

// The client on a page that asks for a pop-up (when one is wanted) and then, once the test
// allows it ("go" answers "yes"), closes the client.
class ClientEnd : public ::testing::Test {
 protected:
  void start(const QByteArray& popUp) {
    service.route("GET", "/popup.html", htmlPage("<!doctype html><html><body>pop-up</body></html>"));
    service.route("GET", "/qt4/",
                  htmlPage("<!doctype html><html><body>page<script>" + popUp +
                           "setInterval(function () {"
                           "  fetch('go').then(function (r) { return r.text(); }).then(function (t) {"
                           "    if (t === 'yes') window.callQML('2', 'close_window');"
                           "  }).catch(function () {});"
                           "}, 200);"
                           "</script></body></html>"));
    pointAtLocalServers(service, ntp, storage);
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    client.start(kvr::test::clientBinary(), QStringList());
    ASSERT_TRUE(client.waitForStarted(10000));
    ASSERT_TRUE(kvr::test::waitFor([] { return logHas("启动：启动完成"); }, 60000));
    ASSERT_TRUE(kvr::test::waitFor([&] { return service.requestCount("/qt4/go") > 0; }, 60000));
  }
  void allowClose() {
    LocalHttpServer::Reply go;
    go.body = "yes";
    service.route("GET", "/qt4/go", go);
  }
  // The client ended by itself, as after the title bar's close: exit code 0, quit path run.
  void expectEnded() {
    const bool ended = client.waitForFinished(60000);
    ASSERT_TRUE(ended) << "still running a minute after the close";
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);
    EXPECT_TRUE(logHas("qpp->qml:complete app quit"));
  }

  LocalHttpServer service;
  LocalStorageServer storage{kId, kSecret};
  LocalNtpServer ntp;
  QProcess client;
  kvr::test::StopOnExit stop{client};
};
}  // namespace

TEST_F(ClientEnd, WindowManagerCloseOfTheBrowserWindowEndsTheClient) {
  start("");
  if (HasFatalFailure()) return;
  WindowManagerClose wm;
  xcb_window_t browser = 0;
  // The browser window lies one title bar (30 px) below the shell's top edge.
  ASSERT_TRUE(kvr::test::waitFor([&] { return (browser = wm.find(client.processId(), "Kelvorin", 30)) != 0; }, 60000));
  wm.close(browser);
  expectEnded();
}

// The page opens another window, then asks the client to close: the other window does not
// keep it running. Sizes that once took the display server or the memory with them are bounded
// by the screen.
struct PopUp {
  const char* name;
  const char* script;
};
class ClientEndWithPopUp : public ClientEnd, public ::testing::WithParamInterface<PopUp> {};

TEST_P(ClientEndWithPopUp, PageCloseEndsTheClientWhileThePopUpIsOpen) {
  start(GetParam().script);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(kvr::test::waitFor([&] { return service.requestCount("/popup.html") > 0; }, 60000));
  EXPECT_EQ(client.state(), QProcess::Running);
  allowClose();
  expectEnded();
  EXPECT_TRUE(logHas("H5 kvr app quit"));
}

#define KVR_SECOND_BROWSER(size) \
  "window.callQML('1', 'openNewWindow://' + JSON.stringify({url: location.origin + '/popup.html', " size "}));"
INSTANTIATE_TEST_SUITE_P(
    ByPage, ClientEndWithPopUp,
    ::testing::Values(PopUp{"WindowOpen", "window.open('/popup.html');"},
                      PopUp{"SecondBrowser", KVR_SECOND_BROWSER("width: 400, height: 300, title: 'second'")},
                      PopUp{"HugeSecondBrowser", KVR_SECOND_BROWSER("width: 1e9, height: 100000, title: 'huge'")}),
    [](const ::testing::TestParamInfo<PopUp>& info) { return std::string(info.param.name); });
#undef KVR_SECOND_BROWSER
