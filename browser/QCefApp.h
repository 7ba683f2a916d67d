#pragma once

#include <cstdint>
#include <functional>

#include <QList>
#include <QMutex>
#include <QString>

#include "CefApp.h"
#include "QCefClient.h"

class QCefView;

// The browser framework's application object; every browser of the program is made here.
class QCefApp : public CefApp, public CefBrowserProcessHandler {
 public:
  QCefApp() = default;

  // An empty reference while the framework's context is not ready. The name, the debug flag
  // and the last two numbers are accepted and not used.
  CefRefPtr<QCefClient> addBrowser(QCefView* view, QString name, bool debug, QString url, int width, int height, int,
                                   int);

  bool isReady() const { return m_ready; }

  // For the clients of browsers made from now on: how long a main-page load may go without
  // a result before it counts as failed.
  void setPageLoadTimeout(int ms) { m_pageLoadTimeoutMs = ms; }

  void OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> command_line) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  void OnContextInitialized() override { m_ready = true; }
  void OnScheduleMessagePumpWork(int64_t delay_ms) override;

  // Who pumps the framework when it asks for it (the browser owner); none: requests are
  // dropped until one is set, which then pumps once on its own.
  void setMessagePump(std::function<void(int64_t delayMs)> schedule);

 private:
  bool m_ready = false;
  int m_pageLoadTimeoutMs = QCefClient::kPageLoadTimeoutMs;
  QList<CefRefPtr<QCefClient>> m_clients;  // only grows: every client lives until exit
  static QMutex s_mutex;
  QMutex m_pumpMutex;  // requests may come from any thread
  std::function<void(int64_t)> m_schedulePump;
  IMPLEMENT_REFCOUNTING(QCefApp);
};
