/*
 * Polls the processor temperature and the free graphics memory on a timer, shows message boxes
 * when a threshold is crossed and ends the program after repeated overheat readings. Readings, log
 * entries and the exit go through the functions in WatchdogSeams, whose empty ones are filled in
 * when the watchdog is built. A check emits its good readings as signals, and the controller
 * stores the latest ones for its getters. The timer starts only if at least one sensor gives a
 * reading.
 */
#include "PerformanceTest.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "Deployment.h"
#include "SystemReadings.h"
#include "TSpdlog.h"

namespace {
// The box is non-modal, so show() returns at once and the timer goes on checking while the box is
// open.
QMessageBox* makeBox(QMessageBox::Icon icon) {
  auto* box = new QMessageBox(icon, QStringLiteral("Show Qt"), QString(), QMessageBox::Yes);
  box->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  box->setWindowModality(Qt::NonModal);
  return box;
}

// A threshold in the deployment wins over the one passed in: number() uses the deployment's value
// if it parses as a number and the seam's own value otherwise. The functions work the other way
// round: one set by the caller is kept.
WatchdogSeams withDefaults(WatchdogSeams s) {
  const Deployment& d = Deployment::instance();
  auto number = [&d](const char* key, double fallback) {
    bool ok = false;
    const double v = d.value(QLatin1String(key)).toDouble(&ok);
    return ok ? v : fallback;
  };
  s.warnC = number("Watchdog/CpuWarnC", s.warnC);
  s.overheatC = number("Watchdog/CpuOverheatC", s.overheatC);
  s.shutdownC = number("Watchdog/CpuShutdownC", s.shutdownC);
  s.vramFloorBytes = static_cast<quint64>(number("Watchdog/VramFloorBytes", static_cast<double>(s.vramFloorBytes)));
  if (!s.cpuTemp) s.cpuTemp = [] { return kvr::os::cpuTemperature(); };
  if (!s.freeVram) s.freeVram = [] { return kvr::os::freeGraphicsMemory(); };
  if (!s.log) {
    s.log = [](bool isError, const QString& text) {
      TSpdlog* log = TSpdlog::getInstance("systemStatus");
      isError ? log->otherError(text) : log->otherInfo(text);
    };
  }
  if (!s.quit) {
    // Through the application, so settings are flushed and the logs written.
    s.quit = [](int code) { QCoreApplication::exit(code); };
  }
  return s;
}
}  // namespace

PerformanceTest::PerformanceTest(WatchdogSeams seams) : m_seams(withDefaults(std::move(seams))) {
  overheatBox = makeBox(QMessageBox::Critical);
  warningBox = makeBox(QMessageBox::Warning);
  // Dismissing this box ends the program with code -1. The warning box has no such connection and
  // can be closed without effect.
  connect(overheatBox, &QDialog::finished, this, [this] { m_seams.quit(-1); });
  checkTimer = new QTimer(this);
  connect(checkTimer, &QTimer::timeout, this, &PerformanceTest::onGetMsg);
}

PerformanceTest::~PerformanceTest() {
  // The boxes were made without a parent, so no other object deletes them.
  delete overheatBox;
  delete warningBox;
}

double PerformanceTest::calculateCPUTemp() { return m_seams.cpuTemp(); }
quint64 PerformanceTest::calculateVarm() { return m_seams.freeVram(); }

// Both sensors must fail for the watchdog to stay idle. With one working, the timer runs and the
// other is logged as failed at each check.
void PerformanceTest::startCheck() {
  // Without any sensor there is nothing to watch: say so once and stay idle.
  if (calculateCPUTemp() <= 1.0 && calculateVarm() == 0) {
    if (!m_idleLogged) m_seams.log(false, QStringLiteral("性能检测：没有可读的温度和显存传感器，不做检测"));
    m_idleLogged = true;
    return;
  }
  // Starting a running timer restarts its interval, so repeated calls never add a second timer.
  // The first check comes one interval later, not at once.
  checkTimer->start(m_seams.intervalMs);
}

void PerformanceTest::stopCheck() { checkTimer->stop(); }

// Memory goes first. Both checks share warningBox, so a temperature warning in the same round
// replaces the memory text.
void PerformanceTest::onGetMsg() {
  ongetFreeSource();
  onTemp();
}

void PerformanceTest::ongetFreeSource() {
  freeVram = calculateVarm();
  // Zero means unknown, not full: returning here keeps it from passing the floor test below and
  // from overwriting the controller's last good value.
  if (freeVram == 0) {
    m_seams.log(true, QStringLiteral("GPU VARM:") + QStringLiteral(" Failed"));
    return;
  }
  emit callback_getFreeSource(freeVram);
  m_seams.log(false, QStringLiteral("GPU VARM:") + QString::number(freeVram) + QStringLiteral("Bytes"));
  if (freeVram <= m_seams.vramFloorBytes) {
    warningBox->setWindowTitle(QStringLiteral("提示"));
    warningBox->setText(QStringLiteral("Kelvorin: GPU 显存占用过高，建议关闭软件重启以免影响上课体验!"));
    warningBox->show();
  }
}

void PerformanceTest::onTemp() {
  cpuTemp = static_cast<float>(calculateCPUTemp());
  // A failed reading leaves overheatCount as it was, so it neither counts as hot nor ends a hot
  // spell.
  if (cpuTemp <= 1.0f) {
    m_seams.log(true, QStringLiteral("tempture:") + QStringLiteral(" Failed"));
    return;
  }
  emit callback_getTemp(cpuTemp);
  m_seams.log(false, QStringLiteral("tempture:") + QString::number(cpuTemp, 'g', 6) + QStringLiteral("摄氏度"));
  const QString shown = QString::number(cpuTemp);
  if (cpuTemp >= m_seams.overheatC) {
    // old is the count before this reading, so the exit needs three earlier overheat readings. At
    // a steady 96 with the default limits, old is 0, 1 and 2 for three boxes, then 3, which quits.
    // A reading between warnC and overheatC neither raises nor resets the count; only one below
    // warnC resets it.
    const int old = overheatCount++;
    if (cpuTemp >= m_seams.shutdownC && old >= 3) {
      m_seams.quit(-1);
      return;
    }
    overheatBox->setText(QStringLiteral("Kelvorin: 电脑过热，CPU温度为%1度，为保护电脑，将强制关闭软件!!").arg(shown));
    overheatBox->show();
  } else if (cpuTemp >= m_seams.warnC) {
    warningBox->setText(
        QStringLiteral("Kelvorin: 电脑过热，CPU温度为%1度，建议关闭软件稍后重启或添加散热器，以免影响上课体验!").arg(shown));
    warningBox->show();
  } else {
    overheatCount = 0;
  }
}

// The first call builds the message boxes, so the QApplication must exist by then.
PerformanceTestController* PerformanceTestController::getInstance() {
  static PerformanceTestController instance;
  return &instance;
}

PerformanceTestController::PerformanceTestController(WatchdogSeams seams) {
  m_watchdog = new PerformanceTest(std::move(seams));
  m_watchdog->setParent(nullptr);
  connect(this, &PerformanceTestController::startCheckSignal, m_watchdog, &PerformanceTest::startCheck);
  connect(this, &PerformanceTestController::stopCheckSignal, m_watchdog, &PerformanceTest::stopCheck);
  connect(m_watchdog, &PerformanceTest::callback_getTemp, this, &PerformanceTestController::callback_getCpuTemp);
  connect(m_watchdog, &PerformanceTest::callback_getFreeSource, this, &PerformanceTestController::callback_getVarmSource);
}

void PerformanceTestController::startCheck() { emit startCheckSignal(); }
void PerformanceTestController::stopCheck() { emit stopCheckSignal(); }
void PerformanceTestController::callback_getCpuTemp(float cpu_temp) { m_cpuTemp = cpu_temp; }
void PerformanceTestController::callback_getVarmSource(size_t free_btyes) { m_freeVram = free_btyes; }
