#pragma once

// Private detail of the browser-framework layer: one QQuickWindow with a QML WebEngineView
// per browser, one shared engine and profile, and the queue the pump drains.
#include <deque>
#include <functional>

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVariant>

#include "CefApp.h"

class QQmlEngine;
class QQmlComponent;
class QQuickWindow;

namespace webview {

class BrowserWindow;

// The page-side bridge (isolated world) hands each page text over by writing `inbox` with
// [text, frame address, main frame]: a property write is one message with no reply, where a
// method call would send the page an answer for every text.
class PageEndpoint : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariant inbox READ inbox WRITE setInbox NOTIFY inboxChanged)
 public:
  explicit PageEndpoint(BrowserWindow* owner);
  QVariant inbox() const { return QVariant(); }
  void setInbox(const QVariant& message);

 signals:
  // Never emitted: the page keeps no copy to update.
  void inboxChanged();

 private:
  BrowserWindow* m_owner;
};

class BrowserImpl;

class BrowserWindow : public QObject {
  Q_OBJECT
 public:
  BrowserWindow(CefRefPtr<CefClient> client, const CefWindowInfo& info);
  ~BrowserWindow() override;

  bool isClosed() const { return m_closed; }
  QQuickWindow* window() const { return m_window; }
  QObject* view() const { return m_view; }
  CefRefPtr<CefClient> client() const { return m_client; }
  CefRefPtr<BrowserImpl> browser() const;

  void load(const QString& url);
  void runJavaScript(const QString& code);
  void editAction(const char* action);
  QString url() const;
  void close();
  void receivePage(const QString& text, const QString& url, bool mainFrame);

  // From the QML view.
  Q_INVOKABLE void loadingChanged(const QString& url, const QString& status, int errorCode, bool httpError,
                                  const QString& errorText);
  Q_INVOKABLE QObject* popup(const QString& url, bool userGesture);
  Q_INVOKABLE bool contextMenu(int typeFlags);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void notify(std::function<void(BrowserWindow*)> fn);

  CefRefPtr<CefClient> m_client;
  CefRefPtr<BrowserImpl> m_browser;
  QQuickWindow* m_window = nullptr;
  QQuickItem* m_view = nullptr;
  PageEndpoint* m_endpoint = nullptr;
  bool m_closed = false;
};

// Process-wide state of the layer.
class Runtime : public QObject {
  Q_OBJECT
  // The page's functions and the isolated bridge, injected into every page by the profile.
  Q_PROPERTY(QString pageScript READ pageScript CONSTANT)
  Q_PROPERTY(QString bridgeScript READ bridgeScript CONSTANT)
 public:
  static Runtime& get();

  bool initialized = false;
  CefSettings settings;
  CefRefPtr<CefApp> app;

  // Queues a notification and, with an external pump, asks the host for a pump.
  void post(std::function<void()> fn);
  void drain();
  void askForPump();

  // Created with the first browser (the application object exists by then).
  QQmlEngine* engine();
  QObject* profile();
  QQmlComponent* viewComponent();
  QString pageScript() const;
  QString bridgeScript() const;

  void add(BrowserWindow* w) { m_windows.append(w); }
  void remove(BrowserWindow* w) { m_windows.removeAll(w); }
  BrowserWindow* windowOfView(QObject* view) const;

  // Releases every browser, the profile and the QML engine; nothing is delivered afterwards.
  void shutdown();

  Q_INVOKABLE void downloadRequested(QObject* download);
  Q_INVOKABLE void downloadFinished(QObject* download);

 private:
  std::deque<std::function<void()>> m_queue;
  QQmlEngine* m_engine = nullptr;
  QObject* m_profile = nullptr;
  QQmlComponent* m_viewComponent = nullptr;
  QList<QPointer<BrowserWindow>> m_windows;
};

}  // namespace webview
