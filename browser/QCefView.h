#pragma once

#include <atomic>
#include <cstdint>

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QWindow>

#include "QCefClient.h"

class QCefContext;
class QTimer;

// Owner of the browser windows, published to QML as "cppCef": pumps the framework whenever it
// asks for it (nothing runs while the page is idle), places
// the first browser under the title bar, carries script to the page and opens the second
// and developer-tools browsers.
class QCefView : public QObject {
  Q_OBJECT
 public:
  explicit QCefView(QObject* parent = nullptr);
  ~QCefView() override;

  void init(CefRefPtr<QCefClient> client, QWindow* shell, QCefContext* context);

  Q_INVOKABLE void closeAllBrowser();
  Q_INVOKABLE void setResize(int width = 0, int height = 0, bool flag = false);
  Q_INVOKABLE void setFrameOrigin();
  Q_INVOKABLE void setContentSize(int width, int height);
  Q_INVOKABLE void setMini();
  Q_INVOKABLE void setFocus();
  Q_INVOKABLE void load(QString url);
  Q_INVOKABLE void sendToWeb(QString msg);

  // The window a QML file declares under `root` by object name, or null.
  static QWindow* findWindow(QObject* root, const QString& name);

  QWindow* browserWindow() const { return m_browserWindow; }
  int contentWidth() const { return m_contentWidth; }
  int contentHeight() const { return m_contentHeight; }
  // The clients of the browsers opened with the id "cef2".
  QList<CefRefPtr<QCefClient>> namedClients(const QString& id) const;

 signals:
  void sgWebMsgReceived(QString msg);

 public slots:
  void onCloseBrowser(CefRefPtr<CefBrowser> browser);
  void onBrowserCreated(CefRefPtr<CefBrowser> browser);
  void openNewWindow(QString id, QString title, QString url, int width = 0, int height = 0);
  void resetHomePage();

 protected slots:
  virtual void onCefTimer();

 private:
  CefRefPtr<CefFrame> mainFrame() const;
  void hiddenTitleBar(QWindow* browserWindow);
  // Any thread: one pump on the main thread after `delayMs`; requests made before it coalesce.
  void schedulePump(int64_t delayMs);
  QPoint underTitleBar() const;
  // The window manager closed the first browser's window: the program ends as on the page's
  // close request.
  void closeProgram();

  bool m_titleBarDone = false;
  CefRefPtr<QCefClient> m_client;
  QTimer* m_timer = nullptr;  // single shot, for pumps asked for later
  std::atomic<bool> m_pumpQueued{false};
  QWindow* m_shell = nullptr;
  QCefContext* m_context = nullptr;
  QList<QPair<QString, CefRefPtr<QCefClient>>> m_named;
  int m_contentWidth = 100;
  int m_contentHeight = 100;
  QPointer<QWindow> m_browserWindow;
  bool m_clientMinimised = false;
};
