#include "WindowSpaces.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <xcb/xcb.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QWindow>

namespace kvr::os {
namespace {
constexpr uint32_t kAllDesktops = 0xFFFFFFFF;

// A connection of our own to the display Qt uses; kept for the life of the process.
struct X11 {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t wmDesktop = 0;
  xcb_atom_t currentDesktop = 0;
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : 0;
  free(r);
  return a;
}

X11* x11() {
  static X11 x;
  static std::once_flag once;
  std::call_once(once, [] {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    int screenNum = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNum);
    if (!c || xcb_connection_has_error(c)) {
      if (c) xcb_disconnect(c);
      return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNum && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      xcb_disconnect(c);
      return;
    }
    x.conn = c;
    x.root = it.data->root;
    x.wmDesktop = atom(c, "_NET_WM_DESKTOP");
    x.currentDesktop = atom(c, "_NET_CURRENT_DESKTOP");
  });
  return x.conn ? &x : nullptr;
}

long cardinal(X11* x, xcb_window_t w, xcb_atom_t property) {
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(x->conn, xcb_get_property(x->conn, 0, w, property, XCB_ATOM_CARDINAL, 0, 1), nullptr);
  long value = -1;
  if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
    value = long(*static_cast<uint32_t*>(xcb_get_property_value(r)));
  free(r);
  return value;
}
}  // namespace

bool setOnAllDesktops(QWindow* window, bool all) {
  X11* x = window ? x11() : nullptr;
  if (!x) return false;
  const xcb_window_t w = xcb_window_t(window->winId());
  uint32_t desktop = kAllDesktops;
  if (!all) {
    const long current = cardinal(x, x->root, x->currentDesktop);
    desktop = current < 0 ? 0 : uint32_t(current);
  }
  // The property is what an unmapped window and a window manager starting later read; the
  // message is how a running window manager is asked to move a mapped window.
  xcb_change_property(x->conn, XCB_PROP_MODE_REPLACE, w, x->wmDesktop, XCB_ATOM_CARDINAL, 32, 1, &desktop);
  xcb_client_message_event_t ev = {};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = w;
  ev.type = x->wmDesktop;
  ev.data.data32[0] = desktop;
  ev.data.data32[1] = 1;  // a normal application
  xcb_send_event(x->conn, 0, x->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&ev));
  // A round trip, so the change is in place when this returns.
  free(xcb_get_input_focus_reply(x->conn, xcb_get_input_focus(x->conn), nullptr));
  return true;
}

long windowDesktop(QWindow* window) {
  X11* x = window ? x11() : nullptr;
  if (!x) return -1;
  return cardinal(x, xcb_window_t(window->winId()), x->wmDesktop);
}
}  // namespace kvr::os
