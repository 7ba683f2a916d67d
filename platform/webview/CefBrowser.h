#pragma once

// Browser, frame, host and the values the handler callbacks carry.
#include <cstdint>

#include "CefBase.h"

class QWindow;
class QKeyEvent;
class CefClient;

using CefWindowHandle = QWindow*;
using CefEventHandle = QKeyEvent*;

enum CefProcessId { PID_BROWSER = 0, PID_RENDERER = 1 };

// Network error codes the load handler reports (negative); HTTP statuses arrive in OnLoadEnd.
using cef_errorcode_t = int;
enum : int { ERR_NONE = 0, ERR_FAILED = -2, ERR_ABORTED = -3, ERR_TIMED_OUT = -7 };

enum cef_transition_type_t { TT_LINK = 0, TT_EXPLICIT = 1 };

enum cef_key_event_type_t { KEYEVENT_RAWKEYDOWN = 0, KEYEVENT_KEYDOWN, KEYEVENT_KEYUP, KEYEVENT_CHAR };

enum cef_event_flags_t : uint32_t {
  EVENTFLAG_NONE = 0,
  EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
  EVENTFLAG_SHIFT_DOWN = 1 << 1,
  EVENTFLAG_CONTROL_DOWN = 1 << 2,
  EVENTFLAG_ALT_DOWN = 1 << 3,
  EVENTFLAG_COMMAND_DOWN = 1 << 7,
};

// Portable key codes (Windows virtual-key values) in CefKeyEvent::windows_key_code.
enum : int {
  VKEY_A = 0x41,
  VKEY_C = 0x43,
  VKEY_V = 0x56,
  VKEY_X = 0x58,
  VKEY_Z = 0x5A,
  VKEY_F1 = 0x70,
  VKEY_F12 = 0x7B,
};

// On this platform the engine applies the edit shortcuts (select all, undo, cut, copy, paste)
// itself; a client that applied them again would do each twice.
constexpr bool kCefEngineHandlesEditKeys = true;

struct CefKeyEvent {
  cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
  uint32_t modifiers = EVENTFLAG_NONE;
  int windows_key_code = 0;
  int native_key_code = 0;
  bool is_system_key = false;
  char16_t character = 0;
  char16_t unmodified_character = 0;
  bool focus_on_editable_field = false;
};

enum cef_context_menu_type_flags_t {
  CM_TYPEFLAG_NONE = 0,
  CM_TYPEFLAG_PAGE = 1 << 0,
  CM_TYPEFLAG_FRAME = 1 << 1,
  CM_TYPEFLAG_LINK = 1 << 2,
  CM_TYPEFLAG_MEDIA = 1 << 3,
  CM_TYPEFLAG_SELECTION = 1 << 4,
  CM_TYPEFLAG_EDITABLE = 1 << 5,
};

enum cef_focus_source_t { FOCUS_SOURCE_NAVIGATION = 0, FOCUS_SOURCE_SYSTEM };

struct CefWindowInfo {
  CefWindowHandle parent_view = nullptr;  // none: a top-level window of its own
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool hidden = false;
};

struct CefBrowserSettings {};
class CefDictionaryValue : public virtual CefBaseRefCounted {};
class CefRequestContext : public virtual CefBaseRefCounted {};

class CefProcessMessage : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);
  virtual CefString GetName() = 0;
};

class CefFrame : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsMain() = 0;
  virtual CefString GetURL() = 0;
  virtual void LoadURL(const CefString& url) = 0;
  virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) = 0;
  // To the renderer: the message's name is run as JavaScript in this frame.
  virtual void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) = 0;
  virtual void SelectAll() = 0;
  virtual void Undo() = 0;
  virtual void Cut() = 0;
  virtual void Copy() = 0;
  virtual void Paste() = 0;
};

class CefBrowser;

class CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  // Asynchronous: the browser reaches the client through OnAfterCreated.
  static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                            const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info,
                            CefRefPtr<CefRequestContext> request_context);
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual CefWindowHandle GetWindowHandle() = 0;
  virtual void CloseBrowser(bool force_close) = 0;
};

class CefBrowser : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  virtual CefRefPtr<CefFrame> GetFocusedFrame() = 0;
  virtual int GetIdentifier() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  virtual bool IsValid() = 0;
};

class CefContextMenuParams : public virtual CefBaseRefCounted {
 public:
  virtual int GetTypeFlags() = 0;
};

class CefMenuModel : public virtual CefBaseRefCounted {
 public:
  virtual size_t GetCount() = 0;
  virtual bool Clear() = 0;
};

class CefDownloadItem : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsInProgress() = 0;
  virtual bool IsComplete() = 0;
  virtual bool IsCanceled() = 0;
  virtual int64_t GetReceivedBytes() = 0;
  virtual int64_t GetTotalBytes() = 0;
  virtual uint32_t GetId() = 0;
  virtual CefString GetURL() = 0;
  virtual CefString GetFullPath() = 0;
  virtual CefString GetSuggestedFileName() = 0;
};

class CefBeforeDownloadCallback : public virtual CefBaseRefCounted {
 public:
  // An empty or bare file name is placed in the default download folder.
  virtual void Continue(const CefString& download_path, bool show_dialog) = 0;
};

class CefDownloadItemCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Cancel() = 0;
};
