#pragma once

#include <QAbstractNativeEventFilter>
#include <QWidget>

class QTimer;

// The application's native event filter ("cppEvent"). It consumes nothing; devUpdate is the
// device-change signal QML listens to.
class NativeEvent : public QWidget, public QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  NativeEvent();
  ~NativeEvent() override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

 public slots:
  void onM_timer();

 signals:
  void devUpdate();

 private:
  QTimer* m_timer;
  int m_changeCount = 0;
};
