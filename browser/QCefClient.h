#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include "CefClient.h"

class QCefView;
class QTimer;

Q_DECLARE_METATYPE(CefRefPtr<CefBrowser>)

// The framework's client for one browser: turns its callbacks into Qt signals.
class QCefClient : public QObject,
                   public CefClient,
                   public CefLifeSpanHandler,
                   public CefLoadHandler,
                   public CefKeyboardHandler,
                   public CefContextMenuHandler,
                   public CefDownloadHandler,
                   public CefFocusHandler {
  Q_OBJECT
 public:
  // A main-page load with no result after this long counts as failed.
  static constexpr int kPageLoadTimeoutMs = 30000;

  // With a view, the browser's creation and close are reported to it.
  explicit QCefClient(QCefView* view = nullptr, int pageLoadTimeoutMs = kPageLoadTimeoutMs);

  // The first browser this client received (pop-ups do not replace it).
  CefRefPtr<CefBrowser> browser() const { return m_browser; }

  // Page messages larger than this are dropped.
  static constexpr int kMaxPageMessageBytes = 1024 * 1024;

  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefFocusHandler> GetFocusHandler() override { return this; }

  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
                     const CefString& target_frame_name, bool user_gesture, CefWindowInfo& windowInfo,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event,
                     bool* is_keyboard_shortcut) override;
  bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                   const CefString& errorText, const CefString& failedUrl) override;
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, TransitionType transition_type) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) override;
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;
  void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                        const CefString& suggested_name, CefRefPtr<CefBeforeDownloadCallback> callback) override;
  void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                         CefRefPtr<CefDownloadItemCallback> callback) override;
  void OnGotFocus(CefRefPtr<CefBrowser> browser) override;
  void OnTakeFocus(CefRefPtr<CefBrowser> browser, bool next) override;
  bool OnSetFocus(CefRefPtr<CefBrowser> browser, FocusSource source) override;

 signals:
  void sgWebMsgReceived(QString msg);
  void sgCloseBrowser(CefRefPtr<CefBrowser> browser);
  void sgBrowserCreated(CefRefPtr<CefBrowser> browser);
  // The window manager asked to close the first browser's window.
  void sgCloseRequested();
  void sgOpenDebugBrowser(QString id, QString title, QString url, int width = 0, int height = 0);

 private:
  bool acceptsPageMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const QString& text);
  // Retries the main page in its next address variant, or shows the error page after four.
  void mainPageFailed(CefRefPtr<CefBrowser> browser, int errorCode, const QString& errorText, const QString& url);
  void onPageLoadTimeout();
  void watchLoad(CefRefPtr<CefBrowser> browser, const QString& url);

  bool m_loaded = false;
  CefRefPtr<CefBrowser> m_browser;
  int m_retries = 0;
  QTimer* m_loadTimer = nullptr;
  CefRefPtr<CefBrowser> m_loadingBrowser;  // the main-page load the timer watches
  QString m_loadingUrl;
  IMPLEMENT_REFCOUNTING(QCefClient);
};
