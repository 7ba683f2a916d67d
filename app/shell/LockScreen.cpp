/*
 * Switches the view and three windows found beneath it by object name between all desktops and the
 * usual behaviour, then records the state, emits the signal and posts a toast. setQWindow has to
 * come first: without a view startLock changes no window, yet still reports the lock as on.
 * stopLock reuses the windows startLock found.
 */
#include "LockScreen.h"

#include "QMLNotify.h"
#include "WindowSpaces.h"

LockScreen* LockScreen::getInstance() {
  static LockScreen* const instance = new LockScreen;  // lives until the process ends
  return instance;
}

void LockScreen::setQWindow(QWindow* view) { m_view = view; }

void LockScreen::startLock() {
  QWindow* view = m_view.data();
  // Looked up again at each lock, so a window created since the last one is found; a missing name
  // gives null and is skipped below.
  m_cef = view ? view->findChild<QWindow*>(QStringLiteral("root_cef")) : nullptr;
  m_video = view ? view->findChild<QWindow*>(QStringLiteral("m_videoViewLoader")) : nullptr;
  m_title = view ? view->findChild<QWindow*>(QStringLiteral("root")) : nullptr;
  for (QWindow* w : {view, m_cef.data(), m_video.data(), m_title.data()})
    if (w) mac_JoinAllSpaces(w);
  m_lock = true;
  emit sgLock();
  QMLNotify::getInstance()->jsonFromCtoast(QStringLiteral("您的电脑桌面已被锁定为Kelvorin"), QStringLiteral("info"), 1500);
}

void LockScreen::stopLock() {
  for (QWindow* w : {m_view.data(), m_cef.data(), m_video.data(), m_title.data()})
    if (w) mac_InferredBehavior(w);
  m_lock = false;
  emit sgUnLock();
  QMLNotify::getInstance()->jsonFromCtoast(QStringLiteral("您的电脑桌面已解除锁定"), QStringLiteral("info"), 1500);
}

bool LockScreen::getIsLockScreen() { return m_lock; }

void LockScreen::mac_JoinAllSpaces(QWindow* window) { kvr::os::setOnAllDesktops(window, true); }

void LockScreen::mac_InferredBehavior(QWindow* window) { kvr::os::setOnAllDesktops(window, false); }
