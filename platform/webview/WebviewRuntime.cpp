/*
 * Puts a CEF-shaped browser interface over QtWebEngine's QML view. CefInitialize prepares the
 * environment and settings; CreateBrowser then makes a BrowserWindow, a QQuickWindow with one view
 * built from a shared component and profile. Calls go down from frame and browser objects to that
 * window, while page messages, load results and life-span notices come back as functions in the
 * Runtime's queue, which CefDoMessageLoopWork drains. Pop-ups, keys, context menus and download
 * starts skip the queue because their answer is needed at once. Frame and browser objects point
 * weakly at their window, so a client may keep them after it is gone.
 */
#include "WebviewRuntime_p.h"

#include <unistd.h>

#include <cstdio>

#include <QtWebEngine/qtwebengineglobal.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QtWebEngine/QQuickWebEngineProfile>

// Q_INIT_RESOURCE declares an external function, so it has to be used outside any namespace; that
// is why this helper stands above namespace webview.
static void initWebviewResources() { Q_INIT_RESOURCE(webview); }

namespace webview {
namespace {

// A missing resource yields a warning and an empty text, so a caller cannot tell it from an empty
// file.
QString readResource(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    qWarning("webview: missing resource %s", qPrintable(path));
    return QString();
  }
  return QString::fromUtf8(f.readAll());
}

class ProcessMessageImpl : public CefProcessMessage {
 public:
  explicit ProcessMessageImpl(const CefString& name) : m_name(name) {}
  CefString GetName() override { return m_name; }

 private:
  CefString m_name;
  IMPLEMENT_REFCOUNTING(ProcessMessageImpl);
};

// The main frame; a frame handed out with a page message carries that message's address.
class FrameImpl : public CefFrame {
 public:
  FrameImpl(BrowserWindow* owner, const QString& url = QString(), bool fixedUrl = false, bool main = true)
      : m_owner(owner), m_url(url), m_fixedUrl(fixedUrl), m_main(main) {}
  bool IsValid() override { return live(); }
  bool IsMain() override { return m_main; }
  CefString GetURL() override {
    // A frame made for one message or load keeps that address even after the view moves on or the
    // window closes. Otherwise the view is asked, and a closed window gives an empty address.
    if (m_fixedUrl) return toCefString(m_url);
    return toCefString(live() ? m_owner->url() : QString());
  }
  void LoadURL(const CefString& url) override {
    if (live()) m_owner->load(toQString(url));
  }
  void ExecuteJavaScript(const CefString& code, const CefString&, int) override {
    if (live()) m_owner->runJavaScript(toQString(code));
  }
  void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
    if (target == PID_RENDERER && message && live()) m_owner->runJavaScript(toQString(message->GetName()));
  }
  void SelectAll() override { edit("SelectAll"); }
  void Undo() override { edit("Undo"); }
  void Cut() override { edit("Cut"); }
  void Copy() override { edit("Copy"); }
  void Paste() override { edit("Paste"); }

 private:
  // Every action on the window tests this first. The QPointer turns null when the window is
  // deleted, and isClosed covers the time between close() and that deferred delete, so a frame
  // kept too long simply does nothing.
  bool live() const { return m_owner && !m_owner->isClosed(); }
  void edit(const char* action) {
    if (live()) m_owner->editAction(action);
  }
  QPointer<BrowserWindow> m_owner;
  QString m_url;
  bool m_fixedUrl;
  bool m_main;
  IMPLEMENT_REFCOUNTING(FrameImpl);
};

int g_nextBrowserId = 0;

class ContextMenuParamsImpl : public CefContextMenuParams {
 public:
  explicit ContextMenuParamsImpl(int flags) : m_flags(flags) {}
  int GetTypeFlags() override { return m_flags; }

 private:
  int m_flags;
  IMPLEMENT_REFCOUNTING(ContextMenuParamsImpl);
};

// The engine's default menu, known only as "has items" until a handler clears it.
class MenuModelImpl : public CefMenuModel {
 public:
  size_t GetCount() override { return m_cleared ? 0 : 1; }
  bool Clear() override {
    m_cleared = true;
    return true;
  }
  bool cleared() const { return m_cleared; }

 private:
  bool m_cleared = false;
  IMPLEMENT_REFCOUNTING(MenuModelImpl);
};

// A snapshot of a download's state (values of QQuickWebEngineDownloadItem::DownloadState).
class DownloadItemImpl : public CefDownloadItem {
 public:
  // Copies the properties at once, so an item delivered later through the queue still shows the
  // state at the time it was made and never reads the engine's object again.
  explicit DownloadItemImpl(QObject* item) {
    m_state = item->property("state").toInt();
    m_received = item->property("receivedBytes").toLongLong();
    m_total = item->property("totalBytes").toLongLong();
    m_id = item->property("id").toUInt();
    m_url = item->property("url").toUrl().toString();
    const QString dir = item->property("downloadDirectory").toString();
    const QString name = item->property("downloadFileName").toString();
    // With a folder the path is folder plus name: /tmp/d and a.zip give /tmp/d/a.zip. Without one
    // the item's single path property is used, and an empty name is likewise replaced by the last
    // part of that path.
    m_path = dir.isEmpty() ? item->property("path").toString() : QDir(dir).filePath(name);
    m_suggested = name.isEmpty() ? QFileInfo(m_path).fileName() : name;
  }
  bool IsValid() override { return true; }
  // In the engine's enum 1 is in progress, 2 completed and 3 cancelled. A requested (0) or
  // interrupted (4) download answers false to all three questions.
  bool IsInProgress() override { return m_state == 1; }
  bool IsComplete() override { return m_state == 2; }
  bool IsCanceled() override { return m_state == 3; }
  int64_t GetReceivedBytes() override { return m_received; }
  int64_t GetTotalBytes() override { return m_total; }
  uint32_t GetId() override { return m_id; }
  CefString GetURL() override { return toCefString(m_url); }
  CefString GetFullPath() override { return toCefString(m_path); }
  CefString GetSuggestedFileName() override { return toCefString(m_suggested); }

 private:
  int m_state = 0;
  qint64 m_received = 0;
  qint64 m_total = 0;
  uint32_t m_id = 0;
  QString m_url, m_path, m_suggested;
  IMPLEMENT_REFCOUNTING(DownloadItemImpl);
};

// Records the handler's answer instead of acting on it. downloadRequested reads these fields as
// soon as OnBeforeDownload returns, so a Continue made after that changes nothing.
class BeforeDownloadCallbackImpl : public CefBeforeDownloadCallback {
 public:
  void Continue(const CefString& path, bool showDialog) override {
    continued = true;
    this->path = toQString(path);
    this->showDialog = showDialog;
  }
  bool continued = false;
  QString path;
  bool showDialog = false;
  IMPLEMENT_REFCOUNTING(BeforeDownloadCallbackImpl);
};

class DownloadItemCallbackImpl : public CefDownloadItemCallback {
 public:
  explicit DownloadItemCallbackImpl(QObject* item) : m_item(item) {}
  void Cancel() override {
    if (m_item) QMetaObject::invokeMethod(m_item, "cancel");
  }

 private:
  // Weak, because the client may hold the callback longer than the engine keeps the download;
  // Cancel then does nothing.
  QPointer<QObject> m_item;
  IMPLEMENT_REFCOUNTING(DownloadItemCallbackImpl);
};

class CommandLineImpl : public CefCommandLine {
 public:
  void InitFromArgv(int argc, const char* const* argv) override {
    m_argv.clear();
    // A null argument becomes an empty string so that later arguments keep their positions; find
    // skips empty ones.
    for (int i = 0; i < argc; ++i) m_argv.emplace_back(argv[i] ? argv[i] : "");
  }
  bool HasSwitch(const CefString& name) override { return find(name.ToString()) >= 0; }
  CefString GetSwitchValue(const CefString& name) override {
    const int at = find(name.ToString());
    if (at < 0) return CefString();
    const std::string& arg = m_argv[at];
    // Splits at the first '=' only, so --a=b=c has the value b=c. An absent switch and one without
    // a value both give an empty string; HasSwitch tells them apart.
    const auto eq = arg.find('=');
    return eq == std::string::npos ? CefString() : CefString(arg.substr(eq + 1));
  }
  void AppendSwitch(const CefString& name) override { m_argv.push_back("--" + bare(name.ToString())); }
  void AppendSwitchWithValue(const CefString& name, const CefString& value) override {
    m_argv.push_back("--" + bare(name.ToString()) + "=" + value.ToString());
  }
  std::vector<std::string> GetArgv() override { return m_argv; }

 private:
  // Lets callers name a switch with or without its leading dashes: "--log-level" and "log-level"
  // both become "log-level".
  static std::string bare(const std::string& name) {
    size_t i = 0;
    while (i < name.size() && name[i] == '-') ++i;
    return name.substr(i);
  }
  // Returns the index of the first matching switch, or -1. The search starts at 1 because slot 0
  // is the program name. For "--log-level=2" the dashes go first, then the key is cut at '=',
  // leaving "log-level" to compare. Arguments without a leading dash are never switches.
  int find(const std::string& name) const {
    const std::string want = bare(name);
    for (size_t i = 1; i < m_argv.size(); ++i) {
      const std::string& arg = m_argv[i];
      if (arg.empty() || arg[0] != '-') continue;
      std::string key = bare(arg);
      const auto eq = key.find('=');
      if (eq != std::string::npos) key.resize(eq);
      if (key == want) return static_cast<int>(i);
    }
    return -1;
  }
  std::vector<std::string> m_argv;
  IMPLEMENT_REFCOUNTING(CommandLineImpl);
};

// Letters, digits and function keys run in the same order in both numberings, so an offset is
// enough: Key_C is 2 past Key_A and gives 0x43, Key_F5 is 4 past Key_F1 and gives 0x74. Keys
// outside the ranges and the list give 0, which clients must read as unknown.
int windowsKeyCode(int qtKey) {
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return VKEY_A + (qtKey - Qt::Key_A);
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return 0x30 + (qtKey - Qt::Key_0);
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return VKEY_F1 + (qtKey - Qt::Key_F1);
  switch (qtKey) {
    case Qt::Key_Backspace:
      return 0x08;
    case Qt::Key_Tab:
      return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 0x0D;
    case Qt::Key_Escape:
      return 0x1B;
    case Qt::Key_Space:
      return 0x20;
    case Qt::Key_Left:
      return 0x25;
    case Qt::Key_Up:
      return 0x26;
    case Qt::Key_Right:
      return 0x27;
    case Qt::Key_Down:
      return 0x28;
    case Qt::Key_Delete:
      return 0x2E;
    default:
      return 0;
  }
}

// Qt's modifiers carry no caps lock state, so EVENTFLAG_CAPS_LOCK_ON is not set here.
uint32_t eventFlags(Qt::KeyboardModifiers m) {
  uint32_t f = EVENTFLAG_NONE;
  if (m & Qt::ShiftModifier) f |= EVENTFLAG_SHIFT_DOWN;
  if (m & Qt::ControlModifier) f |= EVENTFLAG_CONTROL_DOWN;
  if (m & Qt::AltModifier) f |= EVENTFLAG_ALT_DOWN;
  if (m & Qt::MetaModifier) f |= EVENTFLAG_COMMAND_DOWN;
  return f;
}

}  // namespace

// One object is both the browser and its host.
class BrowserImpl : public CefBrowser, public CefBrowserHost {
 public:
  BrowserImpl(BrowserWindow* owner, int id) : m_owner(owner), m_id(id), m_mainFrame(new FrameImpl(owner)) {}
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  CefRefPtr<CefFrame> GetMainFrame() override { return m_mainFrame; }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return m_mainFrame; }
  int GetIdentifier() override { return m_id; }
  // Compares identifiers rather than pointers. They come from a counter that only goes up, so a
  // new window does not take over the number of a closed one.
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == m_id; }
  bool IsValid() override { return m_owner && !m_owner->isClosed(); }
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  CefWindowHandle GetWindowHandle() override { return IsValid() ? m_owner->window() : nullptr; }
  void CloseBrowser(bool) override {
    if (IsValid()) m_owner->close();
  }

 private:
  // Weak, since the window holds a counted reference to this object; a client's reference may
  // outlive the window, after which IsValid is false and the window handle null.
  QPointer<BrowserWindow> m_owner;
  int m_id;
  CefRefPtr<CefFrame> m_mainFrame;
  IMPLEMENT_REFCOUNTING(BrowserImpl);
};

PageEndpoint::PageEndpoint(BrowserWindow* owner) : QObject(owner), m_owner(owner) {}

void PageEndpoint::setInbox(const QVariant& message) {
  const QVariantList fields = message.toList();
  // Accepts only a list of exactly three fields starting with a string: text, address and
  // main-frame flag. Anything else is dropped silently, so the sender of the message must keep
  // this shape and order.
  if (fields.size() != 3 || fields[0].userType() != QMetaType::QString) return;
  m_owner->receivePage(fields[0].toString(), fields[1].toString(), fields[2].toBool());
}

BrowserWindow::BrowserWindow(CefRefPtr<CefClient> client, const CefWindowInfo& info) : m_client(client) {
  Runtime& rt = Runtime::get();
  m_browser = new BrowserImpl(this, ++g_nextBrowserId);
  m_endpoint = new PageEndpoint(this);
  m_window = new QQuickWindow();
  m_window->setTitle(QStringLiteral("Kelvorin"));
  m_window->setColor(Qt::white);
  // CefWindowInfo leaves the size at 0 by default, and a zero or negative width or height falls
  // back to 800 or 600, each on its own.
  m_window->setGeometry(info.x, info.y, info.width > 0 ? info.width : 800, info.height > 0 ? info.height : 600);

  auto* context = new QQmlContext(rt.engine()->rootContext(), this);
  // The names must be in the context before create() runs, because the view's bindings are
  // evaluated during creation.
  context->setContextProperty(QStringLiteral("host"), this);
  context->setContextProperty(QStringLiteral("endpoint"), m_endpoint);
  context->setContextProperty(QStringLiteral("hostProfile"), rt.profile());
  QObject* created = rt.viewComponent()->create(context);
  m_view = qobject_cast<QQuickItem*>(created);
  // A failed view leaves the window without a page but otherwise alive: load, runJavaScript,
  // editAction and url all test m_view first.
  if (!m_view) {
    qWarning("webview: browser view not created: %s", qPrintable(rt.viewComponent()->errorString()));
    delete created;
  } else {
    // Keeps the QML garbage collector from deleting the view. Its QObject parent, the window,
    // deletes it instead, while the visual parent set next only places it in the scene.
    QQmlEngine::setObjectOwnership(m_view, QQmlEngine::CppOwnership);
    m_view->setParent(m_window);
    m_view->setParentItem(m_window->contentItem());
    m_view->setSize(m_window->size());
    // The view is not anchored to the window, so its size has to follow by hand. With the view as
    // context object, both connections end when it is destroyed.
    connect(m_window, &QWindow::widthChanged, m_view, [this](int w) { m_view->setWidth(w); });
    connect(m_window, &QWindow::heightChanged, m_view, [this](int h) { m_view->setHeight(h); });
    m_view->forceActiveFocus();
  }
  m_window->installEventFilter(this);
  connect(m_window, &QWindow::activeChanged, this, [this] {
    if (m_window->isActive())
      notify([](BrowserWindow* w) {
        if (auto h = w->m_client->GetFocusHandler()) h->OnGotFocus(w->m_browser.get());
      });
  });
  if (!info.hidden) m_window->show();
  rt.add(this);
}

BrowserWindow::~BrowserWindow() {
  // Leaves the Runtime's list first, so no lookup can find a half-destroyed window. Deleting
  // m_window takes the view with it, before the context and the endpoint, which are children of
  // this object and go last.
  Runtime::get().remove(this);
  delete m_window;
}

CefRefPtr<BrowserImpl> BrowserWindow::browser() const { return m_browser; }

QString Runtime::pageScript() const { return readResource(QStringLiteral(":/webview/page.js")); }

QString Runtime::bridgeScript() const {
  // The newline keeps the second script apart from the last line of the first, which could
  // otherwise swallow its start, for instance by ending in a line comment.
  return readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QLatin1Char('\n') +
         readResource(QStringLiteral(":/webview/bridge.js"));
}

void BrowserWindow::load(const QString& url) {
  if (m_view) m_view->setProperty("url", QUrl(url));
}

void BrowserWindow::runJavaScript(const QString& code) {
  // The view's own invokable, called directly: no trip through the QML engine per message.
  if (m_view) QMetaObject::invokeMethod(m_view, "runJavaScript", Qt::DirectConnection, Q_ARG(QString, code));
}

void BrowserWindow::editAction(const char* action) {
  // Functions declared in QML take their arguments as QVariant, hence the wrapping.
  if (m_view) QMetaObject::invokeMethod(m_view, "edit", Q_ARG(QVariant, QString::fromLatin1(action)));
}

QString BrowserWindow::url() const { return m_view ? m_view->property("url").toUrl().toString() : QString(); }

void BrowserWindow::close() {
  if (m_closed) return;
  // Set before anything else: it makes a second close a no-op and makes notify drop what is still
  // queued for this window, so the client hears nothing but OnBeforeClose from here on.
  m_closed = true;
  m_window->hide();
  // The client hears of the close from the pump; only then is the window released.
  CefRefPtr<CefClient> client = m_client;
  CefRefPtr<CefBrowser> browser = m_browser.get();
  QPointer<BrowserWindow> self(this);
  // Posted directly, not through notify, which would discard it now that m_closed is set. The
  // captured references keep client and browser alive until delivery, and OnBeforeClose is called
  // even if the window has been deleted meanwhile.
  Runtime::get().post([client, browser, self] {
    if (auto h = client->GetLifeSpanHandler()) h->OnBeforeClose(browser);
    if (self) self->deleteLater();
  });
}

// The window is tested at delivery, not when queued: whatever was posted before a close or delete
// is dropped, so fn can use its argument without checks.
void BrowserWindow::notify(std::function<void(BrowserWindow*)> fn) {
  QPointer<BrowserWindow> self(this);
  Runtime::get().post([self, fn] {
    if (self && !self->m_closed) fn(self);
  });
}

void BrowserWindow::receivePage(const QString& text, const QString& url, bool mainFrame) {
  notify([text, url, mainFrame](BrowserWindow* w) {
    CefRefPtr<CefFrame> frame = new FrameImpl(w, url, true, mainFrame);
    w->m_client->OnProcessMessageReceived(w->m_browser.get(), frame, PID_RENDERER,
                                          CefProcessMessage::Create(toCefString(text)));
  });
}

void BrowserWindow::loadingChanged(const QString& url, const QString& status, int errorCode, bool httpError,
                                   const QString& errorText) {
  // Captures copies of all values because the call runs later from the queue. With httpError set,
  // a code of 404 goes to OnLoadEnd as a status, while -7 goes to OnLoadError. A success over
  // http(s) is reported as 200, and a status text other than the three known ones counts as an
  // aborted load.
  notify([=](BrowserWindow* w) {
    auto h = w->m_client->GetLoadHandler();
    if (!h) return;
    CefRefPtr<CefBrowser> b = w->m_browser.get();
    // The address of this load, not whatever the view shows by the time this is delivered.
    CefRefPtr<CefFrame> frame = new FrameImpl(w, url, true, true);
    const QString scheme = QUrl(url).scheme().toLower();
    const bool http = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (status == QLatin1String("started"))
      h->OnLoadStart(b, frame, TT_EXPLICIT);
    else if (status == QLatin1String("succeeded"))
      h->OnLoadEnd(b, frame, http ? 200 : 0);  // only HTTP has a status to report
    else if (status == QLatin1String("failed") && httpError && errorCode > 0)
      h->OnLoadEnd(b, frame, errorCode);  // an HTTP status; the negative codes of that domain are network errors
    else if (status == QLatin1String("failed"))
      h->OnLoadError(b, frame, errorCode, toCefString(errorText), toCefString(url));
    else
      h->OnLoadError(b, frame, ERR_ABORTED, "ERR_ABORTED", toCefString(url));
  });
}

QObject* BrowserWindow::popup(const QString& url, bool userGesture) {
  if (m_closed) return nullptr;
  CefRefPtr<CefClient> client = m_client;
  CefWindowInfo info;
  // The pop-up starts with the opener's size; the handler gets info and client by reference and
  // may replace either before the window is made.
  info.width = m_window->width();
  info.height = m_window->height();
  CefBrowserSettings settings;
  if (auto h = m_client->GetLifeSpanHandler()) {
    if (h->OnBeforePopup(m_browser.get(), m_browser->GetMainFrame(), toCefString(url), CefString(), userGesture, info,
                         client, settings))
      return nullptr;
  }
  // The handler may have cleared the client. A window needs one, since its callbacks use m_client
  // without a test.
  if (!client) return nullptr;
  auto* created = new BrowserWindow(client, info);
  // Belongs to the page that opened it: it never keeps the program running on its own.
  created->m_window->setTransientParent(m_window);
  // Queued so that the opener gets the view back first; the client meets the new browser at a
  // later pump.
  created->notify([](BrowserWindow* w) {
    if (auto h = w->m_client->GetLifeSpanHandler()) h->OnAfterCreated(w->m_browser.get());
  });
  return created->m_view;
}

bool BrowserWindow::contextMenu(int typeFlags) {
  auto h = m_closed ? nullptr : m_client->GetContextMenuHandler();
  if (!h) return false;
  // Held in a counted pointer, because the handler takes and drops its own reference; without ours
  // the model would be deleted before cleared() is read. True means that the handler emptied the
  // menu.
  CefRefPtr<MenuModelImpl> model = new MenuModelImpl;
  h->OnBeforeContextMenu(m_browser.get(), m_browser->GetMainFrame(), new ContextMenuParamsImpl(typeFlags), model.get());
  return model->cleared();
}

bool BrowserWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_window || m_closed) return false;
  if (event->type() == QEvent::Close) {
    // The window manager's close: the client may take it over (the first browser's window
    // stands for the whole program).
    auto h = m_client->GetLifeSpanHandler();
    if (h && h->DoClose(m_browser.get())) {
      // Ignoring the event keeps the window open, and returning true stops the window from
      // handling it as well.
      event->ignore();
      return true;
    }
    // Marks the browser closed and queues OnBeforeClose. Returning false afterwards lets Qt finish
    // its normal handling of the close event.
    close();
    return false;
  }
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    auto h = m_client->GetKeyboardHandler();
    if (!h) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    CefKeyEvent e;
    e.type = event->type() == QEvent::KeyPress ? KEYEVENT_RAWKEYDOWN : KEYEVENT_KEYUP;
    e.modifiers = eventFlags(key->modifiers());
    e.windows_key_code = windowsKeyCode(key->key());
    e.native_key_code = static_cast<int>(key->nativeScanCode());
    const QString text = key->text();
    e.character = text.isEmpty() ? 0 : text.at(0).unicode();
    e.unmodified_character = e.character;
    bool shortcut = false;
    // True from OnPreKeyEvent consumes the key, so the page does not see it. The result of
    // OnKeyEvent is not used: after it the key goes on to the page either way.
    if (h->OnPreKeyEvent(m_browser.get(), e, key, &shortcut)) return true;
    h->OnKeyEvent(m_browser.get(), e, key);
  }
  return false;
}

Runtime& Runtime::get() {
  // Lives until the process ends, like the engine it fronts.
  static Runtime* runtime = [] {
    initWebviewResources();
    return new Runtime;
  }();
  return *runtime;
}

// The queue has no lock here, so posting and draining belong on the main thread. Each post asks
// for its own pump, even when one is already due.
void Runtime::post(std::function<void()> fn) {
  m_queue.push_back(std::move(fn));
  askForPump();
}

void Runtime::askForPump() {
  // Without an external pump the host calls CefDoMessageLoopWork regularly, so nothing is asked
  // for. After shutdown, initialized is false and requests stop too.
  if (!initialized || !settings.external_message_pump || !app) return;
  if (auto handler = app->GetBrowserProcessHandler()) handler->OnScheduleMessagePumpWork(0);
}

void Runtime::drain() {
  // One at a time from the front: a callback that spins a nested event loop (a dialog) may
  // pump again, and what it delivers must still come after this one and before the rest.
  while (!m_queue.empty()) {
    std::function<void()> fn = std::move(m_queue.front());
    // Removed before it runs; otherwise a nested drain would find the same function at the front
    // and call it again.
    m_queue.pop_front();
    // Should this callback wait in a nested loop, the rest is pumped from there.
    if (!m_queue.empty()) askForPump();
    fn();
  }
}

QQmlEngine* Runtime::engine() {
  if (!m_engine) {
    m_engine = new QQmlEngine;
    m_engine->rootContext()->setContextProperty(QStringLiteral("runtime"), this);
    // Pages, then the profile, must be gone before the engine shuts down at exit.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &Runtime::shutdown);
    // Runs when the application object is destroyed, which covers an exit without aboutToQuit.
    // Reaching shutdown by both ways is harmless, as the second call finds only null pointers and
    // empty lists.
    qAddPostRoutine([] { Runtime::get().shutdown(); });
  }
  return m_engine;
}

void Runtime::shutdown() {
  initialized = false;
  // Works on a copy because each window's destructor calls remove() on the Runtime, which would
  // otherwise change the list during the loop.
  const auto windows = m_windows;
  m_windows.clear();
  for (const auto& w : windows) delete w.data();
  // Drops undelivered notifications, and with them the client and browser references they hold.
  // This comes after the windows and before the component, profile and engine that the windows
  // depended on.
  m_queue.clear();
  delete m_viewComponent;
  m_viewComponent = nullptr;
  delete m_profile;
  m_profile = nullptr;
  delete m_engine;
  m_engine = nullptr;
}

QObject* Runtime::profile() {
  if (m_profile) return m_profile;
  QQmlComponent component(engine(), QUrl(QStringLiteral("qrc:/webview/Profile.qml")));
  // beginCreate leaves the profile unfinished so that storage and cookie settings are in place
  // before completeCreate. On failure nothing is kept, and the next call tries again.
  QObject* created = component.beginCreate(engine()->rootContext());
  auto* profile = qobject_cast<QQuickWebEngineProfile*>(created);
  if (!profile) {
    qWarning("webview: profile not created: %s", qPrintable(component.errorString()));
    return nullptr;
  }
  const QString path = toQString(settings.cache_path);
  if (path.isEmpty()) {
    // No cache path means a profile that keeps its data in memory only.
    profile->setOffTheRecord(true);
  } else {
    profile->setStorageName(QStringLiteral("kelvorin"));
    profile->setOffTheRecord(false);
    profile->setPersistentStoragePath(path);
    // The engine keeps its HTTP cache in the "Cache" folder of this path.
    profile->setCachePath(path);
    profile->setHttpCacheType(QQuickWebEngineProfile::DiskHttpCache);
    profile->setPersistentCookiesPolicy(QQuickWebEngineProfile::AllowPersistentCookies);
  }
  component.completeCreate();
  // shutdown deletes the profile itself, so the QML engine must not collect it first.
  QQmlEngine::setObjectOwnership(profile, QQmlEngine::CppOwnership);
  m_profile = profile;
  return m_profile;
}

QQmlComponent* Runtime::viewComponent() {
  if (!m_viewComponent)
    m_viewComponent = new QQmlComponent(engine(), QUrl(QStringLiteral("qrc:/webview/BrowserView.qml")), this);
  return m_viewComponent;
}

// Maps the engine's view back to its window, or null for an unknown view. A null view never
// matches, not even a window whose own view could not be created.
BrowserWindow* Runtime::windowOfView(QObject* view) const {
  for (const auto& w : m_windows)
    if (w && view && w->view() == view) return w;
  return nullptr;
}

namespace {
QString askWhereToSave(const QString& path) {
  // Folder and name apart: a full path as the selection of a folder that does not exist
  // yet ends up as a relative text in the name field.
  const QFileInfo suggested(path);
  QFileDialog dialog(nullptr, QString(), suggested.absolutePath());
  dialog.setObjectName(QStringLiteral("webviewSaveDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.selectFile(suggested.fileName());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().first();
}

// A function-local static, so the default dialog is in place at first use whichever of the setter
// or a download comes first.
std::function<QString(const QString&)>& saveFileChooser() {
  static std::function<QString(const QString&)> chooser = askWhereToSave;
  return chooser;
}
}  // namespace

void Runtime::downloadRequested(QObject* download) {
  BrowserWindow* w = windowOfView(download->property("view").value<QObject*>());
  // A download whose window is unknown or closed, or whose client has no download handler, is
  // cancelled rather than left waiting.
  auto h = (w && !w->isClosed()) ? w->client()->GetDownloadHandler() : nullptr;
  if (!h) {
    QMetaObject::invokeMethod(download, "cancel");
    return;
  }
  CefRefPtr<CefDownloadItem> item = new DownloadItemImpl(download);
  CefRefPtr<BeforeDownloadCallbackImpl> callback = new BeforeDownloadCallbackImpl;
  h->OnBeforeDownload(w->browser().get(), item, item->GetSuggestedFileName(), callback.get());
  // The engine needs the answer before this returns.
  if (!callback->continued) {
    QMetaObject::invokeMethod(download, "cancel");
    return;
  }
  const QString folder = download->property("downloadDirectory").toString();
  // An empty answer takes the suggested name, and a relative one is placed in the default folder:
  // /home/u/dl and a.txt give /home/u/dl/a.txt. An absolute path is kept as it is.
  QString path = callback->path.isEmpty() ? toQString(item->GetSuggestedFileName()) : callback->path;
  if (QFileInfo(path).isRelative()) path = QDir(folder).filePath(path);
  // The default chooser is a widget dialog and needs a QApplication. Under a plain QGuiApplication
  // the request for a dialog is skipped and the computed path is used.
  if (callback->showDialog && qobject_cast<QApplication*>(QCoreApplication::instance())) {
    path = saveFileChooser()(path);
    if (path.isEmpty()) {
      QMetaObject::invokeMethod(download, "cancel");
      return;
    }
  }
  const QFileInfo target(path);
  // The engine takes folder and name separately, and both must be set before accept starts the
  // transfer.
  download->setProperty("downloadDirectory", target.absolutePath());
  download->setProperty("downloadFileName", target.fileName());
  QMetaObject::invokeMethod(download, "accept");
}

void Runtime::downloadFinished(QObject* download) {
  BrowserWindow* w = windowOfView(download->property("view").value<QObject*>());
  if (!w) return;
  // The snapshot is taken now, while the download surely exists; the handler is called later from
  // the queue, if the window is still open by then.
  CefRefPtr<CefDownloadItem> item = new DownloadItemImpl(download);
  CefRefPtr<CefDownloadItemCallback> callback = new DownloadItemCallbackImpl(download);
  QPointer<BrowserWindow> self(w);
  post([self, item, callback] {
    if (!self || self->isClosed()) return;
    if (auto h = self->client()->GetDownloadHandler()) h->OnDownloadUpdated(self->browser().get(), item, callback);
  });
}

}  // namespace webview

using webview::Runtime;

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  return new webview::ProcessMessageImpl(name);
}

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() { return new webview::CommandLineImpl; }

bool CefScopedLibraryLoader::LoadInMain() {
  // The environment variable wins over the Qt installation's folder for helper programs. Only the
  // helper file is tested here: it must exist and be executable.
  QString helper = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
  if (helper.isEmpty())
    helper = QLibraryInfo::location(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess");
  const QFileInfo info(helper);
  if (!info.isFile() || !info.isExecutable()) {
    std::fprintf(stderr, "webview: the browser engine's helper \"%s\" is missing\n", qPrintable(helper));
    return false;
  }
  return true;
}

bool CefSandboxUnavailable() { return ::geteuid() == 0; }

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application, void*) {
  Runtime& rt = Runtime::get();
  // A repeated call fails and leaves the running setup untouched.
  if (rt.initialized) return false;

  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
  commandLine->InitFromArgv(args.argc, args.argv);
  if (application) application->OnBeforeCommandLineProcessing(CefString(), commandLine);
  // These switches are added after the application's hook has run, so the hook does not see them.
  if (settings.no_sandbox) {
    commandLine->AppendSwitch("no-sandbox");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  if (settings.log_severity == LOGSEVERITY_DISABLE) {
    commandLine->AppendSwitch("disable-logging");
  } else {
    commandLine->AppendSwitchWithValue("enable-logging", "stderr");
    commandLine->AppendSwitchWithValue("log-level", std::to_string(settings.log_severity));
  }
  // Only the loopback address listens. With no port the variable is removed, so a value inherited
  // from the environment cannot turn debugging on.
  if (settings.remote_debugging_port > 0)
    qputenv("QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + QByteArray::number(settings.remote_debugging_port));
  else
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");

  // Once this variable is set the engine ignores the program's arguments, so they go in too.
  QStringList flags;
  // Flags already in the environment come first, followed by the program's arguments from index 1,
  // joined by spaces.
  const QString inherited = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").trimmed();
  if (!inherited.isEmpty()) flags << inherited;
  const std::vector<std::string> argv = commandLine->GetArgv();
  bool platformGiven = false;
  for (size_t i = 1; i < argv.size(); ++i) {
    flags << QString::fromStdString(argv[i]);
    if (argv[i] == "-platform" || argv[i] == "--platform") platformGiven = true;
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.join(QLatin1Char(' ')).toLocal8Bit());
  // The engine draws through X11.
  if (!platformGiven && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !QCoreApplication::instance())
    qputenv("QT_QPA_PLATFORM", "xcb");

  const QString cache = toQString(settings.cache_path);
  // Checked before the engine is initialised, so a failure here leaves the Runtime uninitialised,
  // though the environment variables above stay set.
  if (!cache.isEmpty() && !QDir().mkpath(cache)) {
    std::fprintf(stderr, "webview: cannot create the profile folder \"%s\"\n", qPrintable(cache));
    return false;
  }

  // Later than the application object is too late; a host that made it first must have
  // initialised the engine itself before doing so.
  if (!QCoreApplication::instance()) QtWebEngine::initialize();
  // Settings and application are stored before OnContextInitialized runs, so anything the handler
  // posts can already ask for a pump.
  rt.settings = settings;
  rt.app = application;
  rt.initialized = true;
  if (application)
    if (auto handler = application->GetBrowserProcessHandler()) handler->OnContextInitialized();
  return true;
}

void CefDoMessageLoopWork() { Runtime::get().drain(); }

void CefShutdown() { Runtime::get().shutdown(); }

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                                   const CefBrowserSettings&, CefRefPtr<CefDictionaryValue>,
                                   CefRefPtr<CefRequestContext>) {
  Runtime& rt = Runtime::get();
  // Needs a GUI application object, so a call from OnContextInitialized fails if that object is
  // not there yet.
  if (!rt.initialized || !client || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  auto* window = new webview::BrowserWindow(client, windowInfo);
  window->load(toQString(url));
  QPointer<webview::BrowserWindow> self(window);
  // The client learns of the browser at a later pump, after this has returned true; if the window
  // is closed first, OnAfterCreated is not called.
  rt.post([self] {
    if (!self || self->isClosed()) return;
    if (auto h = self->client()->GetLifeSpanHandler()) h->OnAfterCreated(self->browser().get());
  });
  return true;
}

void CefSetSaveFileChooser(std::function<QString(const QString& suggestedPath)> chooser) {
  webview::saveFileChooser() = std::move(chooser);
}
