/*
 * Sets the framework's command-line switches, creates browsers with a client each, and passes the
 * framework's requests for pump work to a callback.
 */
#include "QCefApp.h"

#include <QMutexLocker>

QMutex QCefApp::s_mutex;

void QCefApp::OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> commandLine) {
  commandLine->AppendSwitch("disable-gpu-vsync");
  commandLine->AppendSwitch("disable-accelerated-2d-canvas");
  commandLine->AppendSwitchWithValue("enable-begin-frame-scheduling", "1");
  commandLine->AppendSwitchWithValue("autoplay-policy", "no-user-gesture-required");
  commandLine->AppendSwitchWithValue("--renderer-process-limit", "1");
}

CefRefPtr<QCefClient> QCefApp::addBrowser(QCefView* view, QString, bool, QString url, int width, int height, int, int) {
  QMutexLocker lock(&s_mutex);
  if (!m_ready) return nullptr;
  CefWindowInfo info;
  info.width = width;
  info.height = height;
  CefRefPtr<QCefClient> client = new QCefClient(view, m_pageLoadTimeoutMs);
  CefBrowserSettings settings;
  // Creation is asynchronous: the returned client has no browser until its OnAfterCreated runs.
  CefBrowserHost::CreateBrowser(info, client.get(), toCefString(url), settings, nullptr, nullptr);
  m_clients.append(client);
  return client;
}

void QCefApp::OnScheduleMessagePumpWork(int64_t delay_ms) {
  QMutexLocker lock(&m_pumpMutex);
  // Called with the mutex held, so the old callback has finished once setMessagePump returns. The
  // callback must not call setMessagePump itself: the mutex is not recursive.
  if (m_schedulePump) m_schedulePump(delay_ms);
}

void QCefApp::setMessagePump(std::function<void(int64_t)> schedule) {
  QMutexLocker lock(&m_pumpMutex);
  m_schedulePump = std::move(schedule);
}
