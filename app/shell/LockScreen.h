#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

// The desktop lock during class: keeps the class windows on every desktop space and tells
// QML (sgLock, sgUnLock) and the page (a toast).
class LockScreen : public QObject {
  Q_OBJECT
 public:
  static LockScreen* getInstance();

  // The window that carries the QML windows; before the first startLock.
  void setQWindow(QWindow* view);

  Q_INVOKABLE void startLock();
  Q_INVOKABLE void stopLock();
  Q_INVOKABLE bool getIsLockScreen();

  void mac_JoinAllSpaces(QWindow* window);
  void mac_InferredBehavior(QWindow* window);

 signals:
  void sgLock();
  void sgUnLock();

 private:
  LockScreen() = default;

  bool m_lock = false;
  // Held weakly: a window destroyed between lock and unlock is skipped.
  QPointer<QWindow> m_view;
  QPointer<QWindow> m_cef;
  QPointer<QWindow> m_video;
  QPointer<QWindow> m_title;
};
