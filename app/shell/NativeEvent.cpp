/*
 * Passes native events from the application-wide filter to QWidget's own handler and returns its
 * answer.
 */
#include "NativeEvent.h"

#include <QTimer>

NativeEvent::NativeEvent() : m_timer(new QTimer) {
  m_timer->setSingleShot(true);
  connect(m_timer, &QTimer::timeout, this, &NativeEvent::onM_timer);
}

// The timer has no parent, so it has to be released here.
NativeEvent::~NativeEvent() { m_timer->deleteLater(); }

bool NativeEvent::nativeEventFilter(const QByteArray& eventType, void* message, long* result) {
  return QWidget::nativeEvent(eventType, message, result);
}

void NativeEvent::onM_timer() {
  const int count = m_changeCount;
  m_changeCount = 0;
  if (count > 2) emit devUpdate();
}
