#pragma once

#include <memory>

#include <QObject>
#include <QString>

namespace spdlog {
class logger;
}

enum KVRLogType {
  AV_Type = 0,
  UI_EventType = 1,
  UI_Click = 2,
  NET_Type = 3,
  H5_Type = 4,
  Other_Type = 5,
};

class TSpdlogAssistant : public QObject {
  Q_OBJECT
 public:
  static QString getTypeName(KVRLogType type);
};

// A named log over one spdlog file sink, kept in a process-wide registry. Entries may be
// written from any thread.
class TSpdlog : public QObject {
  Q_OBJECT
 public:
  // A null file makes a console-only log (the fallback for unregistered names).
  explicit TSpdlog(const char* file);
  ~TSpdlog() override;

  static bool registerLog(const char* name, const char* file);
  static TSpdlog* getInstance(const char* name = nullptr);
  // Writes out every registered log's buffered lines.
  static void flushAll();

  Q_INVOKABLE void avInfo(const QString& info);
  Q_INVOKABLE void avWarn(const QString& msg);
  Q_INVOKABLE void avError(const QString& msg);
  Q_INVOKABLE void netInfo(const QString& msg);
  Q_INVOKABLE void netWarn(const QString& msg);
  Q_INVOKABLE void netError(const QString& msg);
  Q_INVOKABLE void otherInfo(const QString& msg);
  Q_INVOKABLE void otherWarn(const QString& msg);
  Q_INVOKABLE void otherError(const QString& msg);
  Q_INVOKABLE void uiClick(const QString& msg);

  Q_INVOKABLE void flush();
  Q_INVOKABLE void setInfoFlush();
  Q_INVOKABLE void setErrFlush();

  void info(const char* text);
  void warn(const char* text);
  void error(const char* text);
  void critical(const char* text);

  bool hasLogger() const { return static_cast<bool>(m_logger); }

 private:
  enum class Level { Info, Warn, Error };
  void entry(KVRLogType type, Level level, const char* consoleTag, const QString& text,
             bool stripBreaks, bool flushNow);

  std::shared_ptr<spdlog::logger> m_logger;
};
