#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include "CefClient.h"

class QCefView;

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
  // With a view, the browser's close is reported to it.
  explicit QCefClient(QCefView* view = nullptr);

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
  void sgOpenDebugBrowser(QString id, QString title, QString url, int width = 0, int height = 0);

 private:
  bool acceptsPageMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const QString& text);

  bool m_loaded = false;
  CefRefPtr<CefBrowser> m_browser;
  int m_retries = 0;
  IMPLEMENT_REFCOUNTING(QCefClient);
};
