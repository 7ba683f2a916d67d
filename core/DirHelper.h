#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

// Names and creates every folder under the data root. A folder that cannot be created ends
// the process ("Fatal:" line, exit code 0).
class DirHelper : public QObject {
  Q_OBJECT
 public:
  static DirHelper* getInstance();

  Q_INVOKABLE QString configPath();
  Q_INVOKABLE QString logPath();
  Q_INVOKABLE QString logPathWithMedia();
  Q_INVOKABLE QString logPathWithTRtc();
  Q_INVOKABLE QString logPathWithAgora();
  Q_INVOKABLE QString dumpPath();
  Q_INVOKABLE QString recordPath();
  Q_INVOKABLE QString dbPath();
  Q_INVOKABLE QString downloadPath();
  Q_INVOKABLE QString updatePath();
  Q_INVOKABLE QString cefCachePath();
  Q_INVOKABLE QString getAppPath();
  Q_INVOKABLE QString getAppData();
  Q_INVOKABLE QString getCurrentDirPath();
  Q_INVOKABLE QString macResourcesPath();
  Q_INVOKABLE bool changeDirPath(QString path);
  Q_INVOKABLE void resetMainPath();

  static QString toPlatformPath(const QString& path);

  // The platform's writable application-config location, the default data root.
  static QString defaultDataRoot();
  // Owner-only access for what the client keeps under the data root.
  static void restrictToOwner(const QString& path);

 protected:
  DirHelper();

 private:
  QString root() const;
  QString under(const char* folder) const;
  void setRootAndPersist(const QString& root);
  // Creates the layout under base (owner-only folders); ends the process when it cannot.
  void createDir(const QString& base);

  mutable QMutex m_mutex;  // worker threads build paths while the settings window may move the root
  QString m_root;
};

QStringList getDiskNames();
qint64 getDiskRemainSpace(QString path);
qint64 getDiskTotalSpace(QString path);
QString getSuggestDir();
