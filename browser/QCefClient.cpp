/*
 * Turns browser callbacks into signals, filters what pages may send, and gets the main page
 * loaded. OnLoadStart starts a timer for a main-page load; a load end, a matching error or a new
 * start in that browser stops it. Errors and timeouts both end in mainPageFailed, which loads the
 * next address and watches it in turn. Once a class page has loaded with status 200, m_loaded
 * stays set and later failures are ignored.
 */
#include "QCefClient.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaMethod>
#include <QTimer>
#include <QUrl>

#include "KVRConfig.h"
#include "PageAddress.h"
#include "QMLNotify.h"
#include "QCefView.h"
#include "TSpdlog.h"

namespace {
// A page of the class site (any address of its origins), as opposed to the local error page.
bool isPageAddress(const QString& url) {
  // The origin test keeps out an error page without an http(s) origin, which isTrustedPage alone
  // would accept.
  return !PageAddress::origin(url).isEmpty() && PageAddress::isTrustedPage(url);
}

// The main address is read at each call, because mainPageFailed moves the settings on to another
// variant. A late error for the former variant then no longer matches.
bool isMainUrl(const QString& url) {
  return PageAddress::normalized(url) == PageAddress::normalized(KVRConfig::getInstance()->getMainUrl());
}
}  // namespace

QCefClient::QCefClient(QCefView* view, int pageLoadTimeoutMs) {
  if (view) {
    connect(this, &QCefClient::sgCloseBrowser, view, &QCefView::onCloseBrowser);
    connect(this, &QCefClient::sgBrowserCreated, view, &QCefView::onBrowserCreated);
  }
  m_loadTimer = new QTimer(this);
  // Single-shot, so a watched load times out at most once; watchLoad starts it afresh for the
  // next.
  m_loadTimer->setSingleShot(true);
  m_loadTimer->setInterval(pageLoadTimeoutMs);
  connect(m_loadTimer, &QTimer::timeout, this, &QCefClient::onPageLoadTimeout);
}

void QCefClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  qDebug() << "1111111111   OnAfterCreated";
  // Pop-ups share this client; answers must keep going to the first browser.
  if (!m_browser) m_browser = browser;
  emit sgBrowserCreated(browser);
}

bool QCefClient::DoClose(CefRefPtr<CefBrowser> browser) {
  // The first browser's window is the program's window: whoever listens ends the program.
  if (!m_browser || !browser || !browser->IsSame(m_browser) ||
      !isSignalConnected(QMetaMethod::fromSignal(&QCefClient::sgCloseRequested)))
    return false;
  emit sgCloseRequested();
  // True tells the framework that the close is handled here, so it does not go on to close the
  // window itself. The false above leaves pop-ups, or a client nobody listens to, to the standard
  // close.
  return true;
}

// False lets the pop-up open. The client reference is left as it is, so the pop-up reports to this
// object too, and the other callbacks must tell browsers apart.
bool QCefClient::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&, const CefString&, bool,
                               CefWindowInfo&, CefRefPtr<CefClient>&, CefBrowserSettings&) {
  return false;
}

void QCefClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  qDebug() << "1111111111   OnBeforeClose";
  browser->GetHost()->CloseBrowser(false);
  emit sgCloseBrowser(browser);
}

// The checks run from cheap to costly, and the first that fails sets the reason; an empty reason
// means accepted. Parsing comes last, so an oversized text is never parsed.
bool QCefClient::acceptsPageMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const QString& text) {
  // Page messages can quit the client, lock the desktop, record and open addresses: only
  // the first browser's own page may send them.
  const QString url = frame ? toQString(frame->GetURL()) : QString();
  QString reason;
  if (!m_browser || !browser || !browser->IsSame(m_browser))
    reason = QStringLiteral("not the first browser");
  else if (!frame || !frame->IsMain())
    reason = QStringLiteral("not the main frame");
  else if (!PageAddress::isTrustedPage(url))
    reason = QStringLiteral("untrusted origin");
  else {
    // UTF-8 takes at most three bytes per UTF-16 unit: most texts need no conversion to
    // be measured.
    const QByteArray utf8 = text.size() * 3 > kMaxPageMessageBytes ? text.toUtf8() : QByteArray();
    // Up to 349,525 units (three times that is 1,048,575) the array stays null and its size counts
    // as 0. From 349,526 on the real UTF-8 size is compared.
    if (utf8.size() > kMaxPageMessageBytes) {
      reason = QStringLiteral("larger than 1 MiB");
    } else {
      QJsonParseError error{};
      // A null array means the text was not converted for measuring; otherwise the bytes are
      // reused.
      const QJsonDocument doc = QJsonDocument::fromJson(utf8.isNull() ? text.toUtf8() : utf8, &error);
      if (error.error != QJsonParseError::NoError || !doc.isObject()) reason = QStringLiteral("not a JSON object");
    }
  }
  if (reason.isEmpty()) return true;
  // Only the origin or the scheme is logged, which keeps the path and query of the address out of
  // the log.
  const QString from = PageAddress::origin(url).isEmpty() ? QUrl(url).scheme() : PageAddress::origin(url);
  TSpdlog::getInstance()->netWarn(
      QStringLiteral("网页消息已丢弃 reason:%1 from:%2 size:%3").arg(reason, from).arg(text.size()));
  return false;
}

bool QCefClient::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId,
                                          CefRefPtr<CefProcessMessage> message) {
  const QString text = toQString(message->GetName());
  // A dropped message is reported as handled as well. The text travels as the name of the process
  // message, not in its arguments.
  if (!acceptsPageMessage(browser, frame, text)) return true;
  emit sgWebMsgReceived(text);
  return true;
}

bool QCefClient::OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle, bool*) {
  // One key press also brings character and key-up events; acting on the raw key-down alone keeps
  // an edit from running again for those.
  if (event.type != KEYEVENT_RAWKEYDOWN) return false;
  // Only the command modifier is an edit shortcut, and only where the engine does not
  // apply it already.
  if (!kCefEngineHandlesEditKeys && (event.modifiers & EVENTFLAG_COMMAND_DOWN)) {
    CefRefPtr<CefFrame> frame = browser->GetFocusedFrame();
    if (frame) {
      switch (event.windows_key_code) {
        case VKEY_A:
          frame->SelectAll();
          break;
        case VKEY_Z:
          frame->Undo();
          break;
        case VKEY_X:
          frame->Cut();
          break;
        case VKEY_C:
          frame->Copy();
          break;
        case VKEY_V:
          frame->Paste();
          break;
        default:
          break;
      }
    }
  }
  // The zero sizes have no effect in QCefView::openNewWindow, which takes the size of its debug
  // window for this id.
  if (event.windows_key_code == VKEY_F12 && KVRConfig::getInstance()->getWebDebugMode())
    emit sgOpenDebugBrowser(QStringLiteral("debug"), QStringLiteral("debug"),
                            KVRConfig::getInstance()->getDebugGingUrl(), 0, 0);
  return false;
}

bool QCefClient::OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle) { return false; }

void QCefClient::OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, TransitionType) {
  const QString url = frame ? toQString(frame->GetURL()) : QString();
  // A new load in the watched browser replaces the one the timer watched.
  if (m_loadingBrowser && browser && browser->IsSame(m_loadingBrowser)) {
    m_loadTimer->stop();
    m_loadingBrowser = nullptr;
  }
  // Checked after the old watch has ended, so moving to some other page also stops the timer.
  if (m_loaded || !browser || !isMainUrl(url)) return;
  watchLoad(browser, url);
}

void QCefClient::watchLoad(CefRefPtr<CefBrowser> browser, const QString& url) {
  m_loadingBrowser = browser;
  m_loadingUrl = url;
  m_loadTimer->start();
}

void QCefClient::onPageLoadTimeout() {
  CefRefPtr<CefBrowser> browser = m_loadingBrowser;
  // Cleared before mainPageFailed runs, because that may set it again through watchLoad; clearing
  // it afterwards would lose the new watch.
  m_loadingBrowser = nullptr;
  if (!browser || !browser->IsValid() || m_loaded) return;
  // Goes the same way as an error from the engine, so timeouts and errors share one retry count.
  mainPageFailed(browser, ERR_TIMED_OUT, QStringLiteral("ERR_TIMED_OUT"), m_loadingUrl);
}

void QCefClient::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                             const CefString& errorText, const CefString& failedUrl) {
  const QString failed = toQString(failedUrl);
  // The frame's address must be the watched one: a late error from a load that was replaced would
  // otherwise stop the timer of its successor.
  if (m_loadingBrowser && browser && browser->IsSame(m_loadingBrowser) && frame &&
      PageAddress::normalized(toQString(frame->GetURL())) == PageAddress::normalized(m_loadingUrl)) {
    m_loadTimer->stop();
    m_loadingBrowser = nullptr;
  }
  if (m_loaded || !isMainUrl(failed)) return;
  mainPageFailed(browser, errorCode, toQString(errorText), failed);
}

void QCefClient::mainPageFailed(CefRefPtr<CefBrowser> browser, int errorCode, const QString& errorText,
                                const QString& failed) {
  KVRConfig* config = KVRConfig::getInstance();
  TSpdlog* log = TSpdlog::getInstance();
  log->netError(QStringLiteral("网页加载出错 code:%1 message:%2 url:%3").arg(errorCode).arg(errorText, failed));
  if (config->getMainUrl().isEmpty()) return;
  CefRefPtr<CefFrame> main = browser->GetMainFrame();
  // The first four failures raise the count from 0 to 4 and each load another address; the fifth
  // shows the error page. If every load times out at the default 30 seconds, that takes about 150
  // seconds.
  if (m_retries < 4) {
    ++m_retries;
    config->addMainUrlMode();
    // Read after the switch, so this is the new variant, and the same text is loaded and watched.
    const QString next = config->getMainUrl();
    if (!main) return;
    main->LoadURL(toCefString(next));
    // Watched from here: the engine reports no new start while the load it replaces is
    // still pending.
    watchLoad(browser, next);
  } else {
    // Starting again from 0 gives a reload from the error page its own four retries.
    m_retries = 0;
    log->netError(QStringLiteral("网页加载失败"));
    if (main) main->LoadURL(toCefString(config->get404Url()));
  }
}

void QCefClient::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) {
  const QString url = frame ? toQString(frame->GetURL()) : QString();
  if (m_loadingBrowser && browser && browser->IsSame(m_loadingBrowser)) {
    m_loadTimer->stop();
    m_loadingBrowser = nullptr;
  }
  // Only the class page itself counts: the local error page loading is no reason to ignore
  // the failures of a reload from it.
  if (httpStatusCode == 200 && isPageAddress(url)) m_loaded = true;
}

void QCefClient::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams> params,
                                     CefRefPtr<CefMenuModel> model) {
  const int flags = params->GetTypeFlags();
  // An emptied model shows no menu. Either flag is enough to clear it.
  if ((flags & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) && model->GetCount() > 0) model->Clear();
}

void QCefClient::OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>, const CefString& suggested_name,
                                  CefRefPtr<CefBeforeDownloadCallback> callback) {
  // True asks the framework to show its save dialog, with the suggested name filled in.
  callback->Continue(suggested_name, true);
}

void QCefClient::OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> download_item,
                                   CefRefPtr<CefDownloadItemCallback>) {
  // Updates also arrive while a download is in progress; the page is told only of completion, not
  // of progress or a cancelled download.
  if (!download_item->IsComplete()) return;
  QMLNotify* notify = QMLNotify::getInstance();
  notify->triggerSgNotifyH5(notify->callH5_H5downloadState(QStringLiteral("Completed")));
}

void QCefClient::OnGotFocus(CefRefPtr<CefBrowser>) { qDebug() << "22222222222222222222222222222222222 OnGotFocus "; }

void QCefClient::OnTakeFocus(CefRefPtr<CefBrowser>, bool next) {
  qDebug() << "3333333333333333333 3333333333333333333  OnTakeFocus " << (next ? "true" : "false");
}

// True cancels the framework's request to give the browser focus.
bool QCefClient::OnSetFocus(CefRefPtr<CefBrowser>, FocusSource) { return true; }
