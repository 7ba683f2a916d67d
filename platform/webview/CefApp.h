#pragma once

// Initialisation, the command line and the message-loop pump.
#include <cstdint>
#include <functional>
#include <vector>

#include <QString>

#include "CefBase.h"
#include "CefClient.h"

struct CefMainArgs {
  CefMainArgs(int argc_, char** argv_) : argc(argc_), argv(argv_) {}
  int argc;
  char** argv;
};

struct CefSettings {
  int no_sandbox = 0;
  int chrome_runtime = 0;
  int multi_threaded_message_loop = 0;
  // On: the layer asks for each pump through OnScheduleMessagePumpWork, so the host needs no
  // timer of its own. Off: the host must pump regularly.
  int external_message_pump = 0;
  int windowless_rendering_enabled = 0;
  int log_severity = 0;           // 0 default, 99 disabled
  int remote_debugging_port = 0;  // 0: no remote debugging
  CefString cache_path;           // profile storage; the HTTP cache goes to its "Cache" folder
};
enum : int { LOGSEVERITY_DEFAULT = 0, LOGSEVERITY_DISABLE = 99 };

class CefCommandLine : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefCommandLine> CreateCommandLine();
  virtual void InitFromArgv(int argc, const char* const* argv) = 0;
  virtual bool HasSwitch(const CefString& name) = 0;
  virtual CefString GetSwitchValue(const CefString& name) = 0;
  virtual void AppendSwitch(const CefString& name) = 0;
  virtual void AppendSwitchWithValue(const CefString& name, const CefString& value) = 0;
  // Program name first, then "--name[=value]" switches and the other arguments in order.
  virtual std::vector<std::string> GetArgv() = 0;
};

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnContextInitialized() {}
  // With an external message pump: something was queued, call CefDoMessageLoopWork on the
  // main thread after `delay_ms` (0: as soon as possible). May come from any thread and
  // more often than needed; one pump serves every request made before it.
  virtual void OnScheduleMessagePumpWork(int64_t delay_ms) {}
};

class CefApp : public virtual CefBaseRefCounted {
 public:
  virtual void OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> command_line) {}
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
};

// Locates the engine (its helper process and resources). False, with a line on standard
// error, when it is not installed.
class CefScopedLibraryLoader {
 public:
  bool LoadInMain();
};

// Must run before the application object exists (the engine needs shared GL contexts); the
// program's own arguments and the switches the application adds all reach the engine.
// False when the engine cannot be set up; browsers can be created once the application
// object exists.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);

// Delivers the queued notifications to the clients, in the order they were queued, on the main
// thread. A notification queued while it runs is delivered by the same call.
void CefDoMessageLoopWork();

// Closes every browser without notifying its client and releases the engine's objects;
// done by itself when the application quits.
void CefShutdown();

// Where a download that asks for a dialog is saved: given the suggested full path, returns the
// chosen one, or an empty text to cancel. The default asks the user with a save dialog; tests
// put their own in.
void CefSetSaveFileChooser(std::function<QString(const QString& suggestedPath)> chooser);

// The renderer sandbox cannot run for the super-user.
bool CefSandboxUnavailable();
