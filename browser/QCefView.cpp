#include "QCefView.h"

#include <algorithm>

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "CefApp.h"
#include "KVRConfig.h"
#include "QCefApp.h"
#include "QCefContext.h"
#include "Tools.h"

namespace {
constexpr int kTitleBarHeight = 30;
}  // namespace

QCefView::QCefView(QObject* parent) : QObject(parent) {}

QCefView::~QCefView() {
  if (m_context && m_context->app()) m_context->app()->setMessagePump(nullptr);
}

void QCefView::init(CefRefPtr<QCefClient> client, QWindow* shell, QCefContext* context) {
  m_titleBarDone = false;
  m_client = client;
  m_shell = shell;
  m_context = context;
  m_timer = new QTimer(this);
  m_timer->setSingleShot(true);
  connect(m_timer, &QTimer::timeout, this, &QCefView::onCefTimer);
  if (m_client) {
    connect(m_client.get(), &QCefClient::sgWebMsgReceived, this, &QCefView::sgWebMsgReceived);
    connect(m_client.get(), &QCefClient::sgOpenDebugBrowser, this, &QCefView::openNewWindow);
    connect(m_client.get(), &QCefClient::sgCloseRequested, this, &QCefView::closeProgram);
  }
  if (m_context && m_context->app())
    m_context->app()->setMessagePump([this](int64_t delayMs) { schedulePump(delayMs); });
  // What was queued before the pump was set up (the first browser's creation).
  schedulePump(0);
}

void QCefView::schedulePump(int64_t delayMs) {
  if (delayMs > 0) {
    QMetaObject::invokeMethod(
        this,
        [this, delayMs] {
          if (!m_timer->isActive() || m_timer->remainingTime() > delayMs) m_timer->start(static_cast<int>(delayMs));
        },
        Qt::QueuedConnection);
    return;
  }
  if (m_pumpQueued.exchange(true)) return;
  QMetaObject::invokeMethod(this, &QCefView::onCefTimer, Qt::QueuedConnection);
}

QWindow* QCefView::findWindow(QObject* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name)
    if (auto* w = qobject_cast<QWindow*>(root)) return w;
  return root->findChild<QWindow*>(name);
}

CefRefPtr<CefFrame> QCefView::mainFrame() const {
  CefRefPtr<CefBrowser> browser = m_client ? m_client->browser() : nullptr;
  return browser ? browser->GetMainFrame() : nullptr;
}

void QCefView::onCefTimer() {
  // Cleared first: whatever is queued from here on asks for a pump of its own.
  m_pumpQueued = false;
  CefDoMessageLoopWork();
  if (m_titleBarDone || !m_client || !m_client->browser()) return;
  if (QWindow* window = m_client->browser()->GetHost()->GetWindowHandle()) {
    hiddenTitleBar(window);
    m_titleBarDone = true;
  }
}

QPoint QCefView::underTitleBar() const {
  // Qt's origin is top-left: the browser's top edge lies one title bar below the shell's.
  return m_shell ? QPoint(m_shell->x(), m_shell->y() + kTitleBarHeight) : QPoint(0, kTitleBarHeight);
}

void QCefView::hiddenTitleBar(QWindow* window) {
  m_browserWindow = window;
  window->setFlags((window->flags() | Qt::FramelessWindowHint) & ~Qt::WindowMinMaxButtonsHint);
  window->setPosition(underTitleBar());
  // Kept above the shell view, which covers the screen (and is opaque without a compositor).
  if (m_shell) window->setTransientParent(m_shell);
  window->raise();
  m_contentWidth = window->width();
  m_contentHeight = window->height();
  m_clientMinimised = false;
  // What the native window delegate reports: becoming active, or losing it.
  connect(window, &QWindow::activeChanged, this, [window] {
    if (window->isActive())
      qDebug() << "111111111111111"
               << "  windowDidBecomeKey";
    else
      qDebug() << "88888888888888888"
               << "  windowDidResignMain";
    emit KVRConfig::getInstance()->sgAppLoatFocus(window->isActive());
  });
  // Back from minimised after the client minimised it: show the shell again.
  connect(window, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
    if (state == Qt::WindowMinimized || !m_clientMinimised) return;
    m_clientMinimised = false;
    if (m_shell) m_shell->setVisible(true);
    KVRConfig::getInstance()->setMini(false);
  });
}

void QCefView::setFrameOrigin() {
  if (m_browserWindow) m_browserWindow->setPosition(underTitleBar());
}

void QCefView::setContentSize(int width, int height) {
  if (!m_browserWindow) return;
  if (width != 0) m_contentWidth = width;
  if (height != 0) m_contentHeight = height;
  m_browserWindow->resize(m_contentWidth, m_contentHeight);
}

void QCefView::setResize(int width, int height, bool) {
  if (!m_browserWindow) return;
  if (width != 0 && width != m_contentWidth) m_contentWidth = width;
  if (height != 0 && height != m_contentHeight) m_contentHeight = height;
}

void QCefView::setMini() {
  if (!m_browserWindow) return;
  m_browserWindow->showMinimized();
  m_clientMinimised = true;
}

void QCefView::setFocus() {
  if (!m_browserWindow) return;
  m_browserWindow->raise();
  m_browserWindow->requestActivate();
}

void QCefView::closeAllBrowser() {}

void QCefView::load(QString url) {
  if (CefRefPtr<CefFrame> frame = mainFrame()) frame->LoadURL(toCefString(url));
}

void QCefView::sendToWeb(QString msg) {
  if (CefRefPtr<CefFrame> frame = mainFrame())
    frame->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create(toCefString(msg)));
}

void QCefView::resetHomePage() {
  if (CefRefPtr<CefFrame> frame = mainFrame())
    frame->ExecuteJavaScript("document.getElementById('home').click();", frame->GetURL(), 0);
}

QList<CefRefPtr<QCefClient>> QCefView::namedClients(const QString& id) const {
  QList<CefRefPtr<QCefClient>> out;
  for (const auto& entry : m_named)
    if (entry.first == id) out.append(entry.second);
  return out;
}

void QCefView::openNewWindow(QString id, QString title, QString url, int width, int height) {
  if (!m_shell || !m_context || !m_context->app()) return;
  QCefApp* app = m_context->app();
  if (id == QLatin1String("debug")) {
    QWindow* host = findWindow(m_shell, QStringLiteral("root_debug"));
    // The developer-tools browser is not tracked; its client is released at once.
    app->addBrowser(this, title, true, url, host ? host->width() : 0, host ? host->height() : 0, 0, 0);
    return;
  }
  if (id != QLatin1String("cef2")) return;
  QWindow* host = findWindow(m_shell, QStringLiteral("root_cef2"));
  if (!host) return;
  CefRefPtr<QCefClient> live;
  for (const auto& entry : m_named) {
    CefRefPtr<CefBrowser> b = entry.second->browser();
    if (entry.first == id && b && b->IsValid()) {
      live = entry.second;
      break;
    }
  }
  if (host->isVisible() && live) {
    if (host->title() != title) {
      live->browser()->GetMainFrame()->LoadURL(toCefString(url));
      host->setTitle(title);
    }
    host->hide();
    host->show();
    return;
  }
  // Hidden, or the user closed the browser while its window stayed: open a new one.
  if (!host->isVisible()) {
    host->show();
    // The page's sizes are bounded by the screen: a window of any size it names would take
    // the display server's limits, or the memory, with it.
    QScreen* screen = m_shell->screen() ? m_shell->screen() : QGuiApplication::primaryScreen();
    const QSize most = screen ? screen->availableGeometry().size() : QSize(1920, 1080);
    const double zoom = Tools::getInstance()->getZoomFactor();
    auto bounded = [zoom](int size, int limit) {
      const double scaled = zoom * size;
      return scaled >= limit ? limit : std::max(1, static_cast<int>(scaled));
    };
    if (width > 0) host->setWidth(bounded(width, most.width()));
    if (height > 0) host->setHeight(bounded(height, most.height()));
  }
  host->setTitle(title);
  CefRefPtr<QCefClient> client = app->addBrowser(this, title, false, url, host->width(), host->height(), 0, 0);
  if (client) m_named.append(qMakePair(id, client));
}

void QCefView::onBrowserCreated(CefRefPtr<CefBrowser> browser) {
  // Second and developer-tools browsers belong to the shell: they stay above it and never
  // keep the program running once the shell has closed.
  QWindow* window = browser ? browser->GetHost()->GetWindowHandle() : nullptr;
  if (window && m_shell && !window->transientParent()) window->setTransientParent(m_shell);
}

void QCefView::closeProgram() {
  if (m_shell && m_shell->isVisible())
    m_shell->close();
  else
    QCoreApplication::quit();
}

void QCefView::onCloseBrowser(CefRefPtr<CefBrowser> browser) {
  for (int i = 0; i < m_named.size(); ++i) {
    CefRefPtr<CefBrowser> b = m_named[i].second->browser();
    if (b && browser && b->GetIdentifier() == browser->GetIdentifier()) {
      m_named.removeAt(i);
      return;
    }
  }
}
