/*
 * Keeps a process-wide table of named log files and writes lines to them through spdlog.
 * registerLog opens a log and getInstance finds it later, both under one mutex. The typed entries
 * such as netError meet in entry(), which adds the type, masks the text, echoes it to the console
 * and then writes the file. A log whose file could not be opened has no logger, and its file
 * writes do nothing.
 */
#include "TSpdlog.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QHash>
#include <QList>
#include <QLoggingCategory>

#include "LogMask.h"

QString TSpdlogAssistant::getTypeName(KVRLogType type) {
  switch (type) {
    case AV_Type: return QStringLiteral("AV_Type");
    case UI_EventType: return QStringLiteral("UI_EventType");
    case UI_Click: return QStringLiteral("UI_Click");
    case NET_Type: return QStringLiteral("NET_Type");
    case H5_Type: return QStringLiteral("H5_Type");
    case Other_Type: return QStringLiteral("Other_Type");
  }
  return QString();
}

namespace {
// Registration is rare and lookups come from every thread, so the registry is locked.
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
QList<TSpdlog*>& logList() {
  static QList<TSpdlog*> list;
  return list;
}
QHash<QString, int>& nameTable() {
  static QHash<QString, int> table;
  return table;
}

// spdlog refuses two loggers of one name and several logs can be made within one millisecond.
std::string uniqueLoggerName() {
  static std::mutex m;
  static qint64 last = 0;
  std::lock_guard<std::mutex> lock(m);
  qint64 now = QDateTime::currentMSecsSinceEpoch();
  // Three calls within millisecond 1000 give 1000, 1001 and 1002; a clock set back also keeps
  // counting up from the last name.
  if (now <= last) now = last + 1;
  last = now;
  return std::to_string(now);
}

TSpdlog* fallbackLog() {
  // spdlog's own registry must outlive the fallback, whose destructor drops its loggers.
  spdlog::details::registry::instance();
  static TSpdlog fallback(nullptr);
  return &fallback;
}
}  // namespace

TSpdlog::TSpdlog(const char* file) {
  if (!file) return;  // console-only
  try {
    auto logger = spdlog::basic_logger_mt(uniqueLoggerName(), file, false);
    // What the client logs is for its user only.
    QFile::setPermissions(QString::fromLocal8Bit(file), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    spdlog::set_default_logger(logger);
    logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e][thread %t][%l] : %v", spdlog::pattern_time_type::local);
    // Errors are flushed at once; lower levels wait for the five-second timer, which serves the
    // loggers in spdlog's registry.
    logger->flush_on(spdlog::level::err);
    spdlog::flush_every(std::chrono::seconds(5));
    // Assigned last, so a throw above leaves m_logger empty.
    m_logger = logger;
  } catch (const std::exception& e) {
    qDebug() << e.what();
  }
  if (!m_logger) qDebug() << "init log error";
}

// flushAll takes the registry mutex, so a thread holding it must not destroy a log. drop_all
// clears spdlog's whole registry, not this logger alone.
TSpdlog::~TSpdlog() {
  flushAll();
  spdlog::drop_all();
  m_logger.reset();
}

// A name already taken returns false and opens nothing; true means the name is registered, even if
// its file failed to open. The constructor runs under the mutex, which is not recursive, so it
// must not call getInstance or flushAll.
bool TSpdlog::registerLog(const char* name, const char* file) {
  std::lock_guard<std::mutex> lock(registryMutex());
  const QString key = QString::fromUtf8(name);
  if (nameTable().contains(key)) return false;
  auto* log = new TSpdlog(file);  // lives until the process ends
  // The size before the append is the new log's index: 0 for the first, 1 for the second.
  nameTable().insert(key, logList().size());
  logList().append(log);
  return true;
}

// Never returns null: an unknown name, or a null one before the first registration, gives the
// fallback.
TSpdlog* TSpdlog::getInstance(const char* name) {
  {
    std::lock_guard<std::mutex> lock(registryMutex());
    if (!name) {
      if (!logList().isEmpty()) return logList().first();
    } else {
      auto it = nameTable().constFind(QString::fromUtf8(name));
      if (it != nameTable().constEnd()) return logList().at(it.value());
    }
  }
  return fallbackLog();
}

void TSpdlog::flushAll() {
  std::lock_guard<std::mutex> lock(registryMutex());
  for (TSpdlog* log : logList()) log->flush();
}

void TSpdlog::entry(KVRLogType type, Level level, const char* consoleTag, const QString& text,
                    bool stripBreaks, bool flushNow) {
  // Credentials never reach a log in the clear, whoever writes the line.
  QString line = kvr::maskCredentials(QStringLiteral(" [") + TSpdlogAssistant::getTypeName(type) +
                                      QStringLiteral("] ") + text);
  // The console copy is built only when debug output is on.
  const QLoggingCategory* console = QLoggingCategory::defaultCategory();
  if (!console || console->isDebugEnabled()) qDebug() << consoleTag << line;
  // Done after the console output, which therefore keeps its line breaks.
  if (stripBreaks) line.remove(QLatin1Char('\n'));
  if (!m_logger) return;
  const QByteArray utf8 = line.toUtf8();
  // The view does not own its bytes, so utf8 has to live until the log call returns.
  const spdlog::string_view_t view(utf8.constData(), static_cast<size_t>(utf8.size()));
  switch (level) {
    case Level::Info: m_logger->info("{}", view); break;
    case Level::Warn: m_logger->warn("{}", view); break;
    case Level::Error: m_logger->error("{}", view); break;
  }
  if (flushNow) m_logger->flush();
}

// The two flags are stripBreaks and flushNow: warnings and errors keep their line breaks, and
// errors are flushed at once. uiClick is flushed too, although it logs at Info, so a click is in
// the file even if the process dies right after.
void TSpdlog::avInfo(const QString& info) { entry(AV_Type, Level::Info, "[avInfo]", info, true, false); }
void TSpdlog::avWarn(const QString& msg) { entry(AV_Type, Level::Warn, "[avWarn]", msg, false, false); }
void TSpdlog::avError(const QString& msg) { entry(AV_Type, Level::Error, "[avError]", msg, false, true); }
void TSpdlog::netInfo(const QString& msg) { entry(NET_Type, Level::Info, "[netInfo]", msg, true, false); }
void TSpdlog::netWarn(const QString& msg) { entry(NET_Type, Level::Warn, "[netWarn]", msg, false, false); }
void TSpdlog::netError(const QString& msg) { entry(NET_Type, Level::Error, "[netError]", msg, false, true); }
void TSpdlog::otherInfo(const QString& msg) { entry(Other_Type, Level::Info, "[OtherType]", msg, true, false); }
void TSpdlog::otherWarn(const QString& msg) { entry(Other_Type, Level::Warn, "[OtherType]", msg, false, false); }
void TSpdlog::otherError(const QString& msg) { entry(Other_Type, Level::Error, "[OtherType]", msg, false, true); }
void TSpdlog::uiClick(const QString& msg) { entry(UI_Click, Level::Info, "[Click:]", msg, false, true); }

void TSpdlog::flush() {
  if (m_logger) m_logger->flush();
}
// Lowers the threshold so that info lines and above are flushed as written, until setErrFlush
// raises it again.
void TSpdlog::setInfoFlush() {
  if (m_logger) m_logger->flush_on(spdlog::level::info);
}
void TSpdlog::setErrFlush() {
  if (m_logger) m_logger->flush_on(spdlog::level::err);
}

// The plain entries write the text unchanged, never as a format string.
void TSpdlog::info(const char* text) {
  if (m_logger) m_logger->info("{}", text);
}
void TSpdlog::warn(const char* text) {
  if (m_logger) m_logger->warn("{}", text);
}
void TSpdlog::error(const char* text) {
  if (m_logger) {
    m_logger->error("{}", text);
    m_logger->flush();
  }
}
// Needs no flush of its own: critical lies above both thresholds that this class sets.
void TSpdlog::critical(const char* text) {
  if (m_logger) m_logger->critical("{}", text);
}
