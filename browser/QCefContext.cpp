#include "QCefContext.h"

#include "CefApp.h"
#include "DirHelper.h"
#include "KVRConfig.h"
#include "QCefApp.h"

QCefContext::QCefContext() = default;
QCefContext::~QCefContext() = default;

QCefApp* QCefContext::app() const { return m_app.get(); }

int QCefContext::initCef(int& argc, char** argv) {
  CefScopedLibraryLoader loader;
  if (!loader.LoadInMain()) return 1;

  CefMainArgs mainArgs(argc, argv);
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
  commandLine->InitFromArgv(argc, argv);
  const bool chromeRuntime = commandLine->HasSwitch("enable-chrome-runtime");

  KVRConfig* config = KVRConfig::getInstance();
  CefSettings settings;
  // The renderer sandbox stays on wherever it can run.
  settings.no_sandbox = CefSandboxUnavailable() ? 1 : 0;
  settings.chrome_runtime = chromeRuntime ? 1 : 0;
  const bool debug = config->getWebDebugMode();
  settings.log_severity = debug ? LOGSEVERITY_DEFAULT : LOGSEVERITY_DISABLE;
  settings.remote_debugging_port = debug ? config->getWebDebugPort() : 0;
  settings.cache_path = toCefString(DirHelper::getInstance()->cefCachePath());
  // The framework says when it has work: no pump runs while the page is idle.
  settings.external_message_pump = 1;

  m_app = new QCefApp;
  if (!CefInitialize(mainArgs, settings, m_app.get(), nullptr)) return 1;
  return -1;
}
