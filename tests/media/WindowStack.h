#pragma once
// The stacking of the top-level windows of an X display, followed event by event: a window that
// passes above another for an instant takes the clicks meant for it, and a screenshot cannot
// tell (a window raised without being drawn yet shows what was there before).
#include <cstdlib>
#include <vector>

#include <xcb/xcb.h>

#include <QByteArray>
#include <QRect>

namespace kvr::test {

class WindowStack {
 public:
  struct Window {
    xcb_window_t id = 0;
    QRect geometry;
    bool mapped = false;
    QByteArray name;
  };

  // Watches the display in DISPLAY from now on.
  WindowStack() {
    int screenNum = 0;
    m_c = xcb_connect(nullptr, &screenNum);
    if (xcb_connection_has_error(m_c)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_c));
    for (int i = 0; i < screenNum && it.rem; ++i) xcb_screen_next(&it);
    m_root = it.data->root;
    // Events first, then the tree: nothing done in between is missed.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, m_root), nullptr);
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) m_stack.push_back(describe(children[i]));
    std::free(tree);
    m_ok = true;
  }
  ~WindowStack() {
    if (m_c) xcb_disconnect(m_c);
  }
  WindowStack(const WindowStack&) = delete;
  WindowStack& operator=(const WindowStack&) = delete;

  bool ok() const { return m_ok; }

  // The top-level window of that name (WM_NAME), as it stands after the events so far.
  Window find(const QByteArray& name) {
    replay();
    for (const Window& w : m_stack)
      if (w.name == name) return w;
    return {};
  }

  // From now on, counts the states in which a mapped window over `area` stands above `top`.
  void watch(xcb_window_t top, const QRect& area) {
    replay();
    m_top = top;
    m_area = area;
    m_coveredTimes = 0;
    m_log.clear();
  }
  // Replays the events so far: how many states had `top` covered since `watch`.
  int timesCovered() {
    replay();
    return m_coveredTimes;
  }
  // The states counted, one line each (window id and geometry), for a failure message.
  const QByteArray& log() const { return m_log; }

 private:
  Window describe(xcb_window_t id) {
    Window w;
    w.id = id;
    if (auto* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, id), nullptr)) {
      w.geometry = QRect(g->x, g->y, g->width, g->height);
      std::free(g);
    }
    if (auto* a = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, id), nullptr)) {
      w.mapped = a->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(a);
    }
    if (auto* p = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, id, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr)) {
      w.name = QByteArray(static_cast<const char*>(xcb_get_property_value(p)), xcb_get_property_value_length(p));
      std::free(p);
    }
    return w;
  }
  int indexOf(xcb_window_t id) const {
    for (size_t i = 0; i < m_stack.size(); ++i)
      if (m_stack[i].id == id) return int(i);
    return -1;
  }
  Window take(xcb_window_t id) {
    const int i = indexOf(id);
    if (i < 0) return describe(id);
    Window w = m_stack[size_t(i)];
    m_stack.erase(m_stack.begin() + i);
    return w;
  }
  // Above `below` (bottom when none or unknown).
  void place(Window w, xcb_window_t below) {
    const int i = below ? indexOf(below) : -1;
    m_stack.insert(m_stack.begin() + (i + 1), w);
  }
  void check() {
    if (!m_top) return;
    const int top = indexOf(m_top);
    if (top < 0) return;
    for (size_t i = size_t(top) + 1; i < m_stack.size(); ++i) {
      const Window& w = m_stack[i];
      if (w.mapped && w.geometry.intersects(m_area)) {
        ++m_coveredTimes;
        m_log += QByteArray::number(w.id, 16) + " " + w.name + " " + QByteArray::number(w.geometry.width()) + "x" +
                 QByteArray::number(w.geometry.height()) + "+" + QByteArray::number(w.geometry.x()) + "+" +
                 QByteArray::number(w.geometry.y()) + " above\n";
        return;
      }
    }
  }
  void replay() {
    if (!m_ok) return;
    while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) {
      switch (e->response_type & ~0x80) {
        case XCB_CONFIGURE_NOTIFY: {
          auto* c = reinterpret_cast<xcb_configure_notify_event_t*>(e);
          if (c->event != m_root) break;
          Window w = take(c->window);
          w.geometry = QRect(c->x, c->y, c->width, c->height);
          place(w, c->above_sibling);
          break;
        }
        case XCB_MAP_NOTIFY: {
          auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
          const int i = indexOf(m->window);
          if (i >= 0) m_stack[size_t(i)].mapped = true;
          break;
        }
        case XCB_UNMAP_NOTIFY: {
          auto* u = reinterpret_cast<xcb_unmap_notify_event_t*>(e);
          const int i = indexOf(u->window);
          if (i >= 0) m_stack[size_t(i)].mapped = false;
          break;
        }
        case XCB_CREATE_NOTIFY: {
          auto* c = reinterpret_cast<xcb_create_notify_event_t*>(e);
          if (c->parent != m_root || indexOf(c->window) >= 0) break;
          Window w;
          w.id = c->window;
          w.geometry = QRect(c->x, c->y, c->width, c->height);
          m_stack.push_back(w);
          break;
        }
        case XCB_DESTROY_NOTIFY: {
          auto* d = reinterpret_cast<xcb_destroy_notify_event_t*>(e);
          const int i = indexOf(d->window);
          if (i >= 0) m_stack.erase(m_stack.begin() + i);
          break;
        }
        case XCB_REPARENT_NOTIFY: {
          auto* r = reinterpret_cast<xcb_reparent_notify_event_t*>(e);
          if (r->parent == m_root) {
            if (indexOf(r->window) < 0) m_stack.push_back(describe(r->window));
          } else {
            const int i = indexOf(r->window);
            if (i >= 0) m_stack.erase(m_stack.begin() + i);
          }
          break;
        }
        case XCB_CIRCULATE_NOTIFY: {
          auto* c = reinterpret_cast<xcb_circulate_notify_event_t*>(e);
          Window w = take(c->window);
          if (c->place == XCB_PLACE_ON_TOP)
            m_stack.push_back(w);
          else
            m_stack.insert(m_stack.begin(), w);
          break;
        }
        default: break;
      }
      std::free(e);
      check();
    }
  }

  xcb_connection_t* m_c = nullptr;
  xcb_window_t m_root = 0;
  bool m_ok = false;
  std::vector<Window> m_stack;  // bottom first
  xcb_window_t m_top = 0;
  QRect m_area;
  int m_coveredTimes = 0;
  QByteArray m_log;
};

}  // namespace kvr::test
