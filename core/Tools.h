#pragma once

#include <QDir>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace kvr {
// The zoom factor of a screen; the one definition that Tools and Tools_QWidget answer.
double screenZoomFactor(int screen);
// Index of the first geometry holding the point, both edges included; 0 when none does.
int screenIndexAt(const QList<QRect>& geometries, const QPoint& point);
}  // namespace kvr

// General helpers shared by QML ("cppTool") and native code.
class Tools : public QObject {
  Q_OBJECT
 public:
  static Tools* getInstance() {
    static Tools instance;
    return &instance;
  }

  // Zoom.
  Q_INVOKABLE double getZoomFactor();
  Q_INVOKABLE double getNowZoomFactor(QPoint mouse);

  // Screens.
  Q_INVOKABLE int getMouseDesktopInt(QPoint mouse);
  Q_INVOKABLE QRect getAvailableRect();
  Q_INVOKABLE QRect getNowAvailableRect(QPoint mouse);
  Q_INVOKABLE int getAvailableX();
  Q_INVOKABLE int getAvailableY();
  Q_INVOKABLE int getAvailableWidth();
  Q_INVOKABLE int getAvailableHeight();
  Q_INVOKABLE int getNowAvailableX(QPoint mouse);
  Q_INVOKABLE int getNowAvailableY(QPoint mouse);
  Q_INVOKABLE int getNowAvailableWidth(QPoint mouse);
  Q_INVOKABLE int getNowAvailableHeight(QPoint mouse);
  Q_INVOKABLE QPoint getMousePos();
  QRectF getMainWindowRECT();

  // Files.
  Q_INVOKABLE QString formatPath(QString path);
  Q_INVOKABLE QString getFileName(QString fullName);
  QStringList getFileNames(QString path, QStringList nameFilters);
  void getFileNames(QString path, QHash<QString, QString>& files);
  void getFileNames(QString path, QHash<QString, QString>& files, QStringList suffixes);
  void recursiveFileNames(QString path, QStringList& list);
  bool copyDirectoryFiles(QDir from, QDir to, bool overwrite);
  bool deleteDirectory(QString path);
  void deleteFile(QString path);
  bool createDirectory(QString parent, QString name);
  bool createDirectory(QString path);

  // Archives.
  bool zipGenerate(QString folder, QString zipFile);
  QStringList unzipGenerate(QString zipFile, QString folder);

  // JSON.
  QVariantMap getJsonToMap(QString json);

  // Process.
  void quitApp();
  bool startProcess(QString path);
  Q_INVOKABLE void killProcess(QString process);
  Q_INVOKABLE void reinstall();
  bool getTask(QString name, unsigned long& pid);
  bool getTask(QString name, QList<int>& pids);

  // Graphics.
  QString getSupportOpenGLVersion();

  // Logging: a page request with its credentials masked, including the positional account
  // and password of a voice sign-in ("qcloud://VoiceInit:<account>:<password>").
  Q_INVOKABLE QString maskCredentials(QString text);
  // An outside text as a log line may hold it: its head and its length (kvr::clipForLog).
  Q_INVOKABLE QString clipForLog(QString text);

 signals:
  void sgActive(QString objectName);
  void sgInactive();

 private:
  Tools() = default;
};
