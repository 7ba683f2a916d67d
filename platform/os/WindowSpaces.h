#pragma once

class QWindow;

namespace kvr::os {
// Keeps a window on every desktop space (true) or only on the current one (false). On X11
// this is the window manager's all-desktops state: _NET_WM_DESKTOP 0xFFFFFFFF, written on the
// window and asked of the window manager. Other platforms: nothing. Returns whether it was set.
bool setOnAllDesktops(QWindow* window, bool all);

// The window's _NET_WM_DESKTOP as written, or -1 when it has none (X11 only; tests read it back).
long windowDesktop(QWindow* window);
}  // namespace kvr::os
