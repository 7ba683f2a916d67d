#pragma once

#include <functional>

#include <QObject>
#include <QWidget>

class QMessageBox;
class QTimer;

// Thresholds and readings of the watchdog; the defaults read the machine's sensors and the
// deployment's thresholds.
struct WatchdogSeams {
  int intervalMs = 5000;
  double warnC = 85;      // warning box from here
  double overheatC = 92;  // overheat box from here
  double shutdownC = 95;  // end at once from here, after three overheat readings
  quint64 vramFloorBytes = 64ull * 1024 * 1024;
  std::function<double()> cpuTemp;     // 0: no reading
  std::function<quint64()> freeVram;   // 0: unknown
  std::function<void(bool isError, const QString& text)> log;  // other-area entries of "systemStatus"
  std::function<void(int code)> quit;  // default: the application's exit
};

// Checks the processor temperature and free graphics memory every few seconds, warns, and
// ends the program when the machine stays too hot. Nothing starts it by itself.
class PerformanceTest : public QWidget {
  Q_OBJECT
 public:
  explicit PerformanceTest(WatchdogSeams seams = {});
  ~PerformanceTest() override;

  double calculateCPUTemp();
  quint64 calculateVarm();
  QMessageBox* overheatBox = nullptr;
  QMessageBox* warningBox = nullptr;

 signals:
  void callback_getTemp(float cpu_temp);
  void callback_getFreeSource(size_t free_btyes);

 public slots:
  void startCheck();
  void stopCheck();
  // One check, as the timer runs it (public for tests).
  void onGetMsg();

 private slots:
  void ongetFreeSource();
  void onTemp();

 private:
  WatchdogSeams m_seams;
  QTimer* checkTimer = nullptr;
  float cpuTemp = 0;
  size_t freeVram = 0;
  int overheatCount = 0;
  bool m_idleLogged = false;
};

class PerformanceTestController : public QObject {
  Q_OBJECT
 public:
  static PerformanceTestController* getInstance();
  explicit PerformanceTestController(WatchdogSeams seams = {});

  void startCheck();
  void stopCheck();
  float getCpuTemp() const { return m_cpuTemp; }
  size_t getFreeVarm() const { return m_freeVram; }
  PerformanceTest* watchdog() const { return m_watchdog; }

 signals:
  void startCheckSignal();
  void stopCheckSignal();

 public slots:
  void callback_getCpuTemp(float cpu_temp);
  void callback_getVarmSource(size_t free_btyes);

 private:
  PerformanceTest* m_watchdog = nullptr;
  float m_cpuTemp = 0;
  size_t m_freeVram = 0;
};
