#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QUrl>

#include "KVRAosInterface.h"

class HttpMsg;
class KVRAosController;

// Asks the service for a newer client, keeps its answer, downloads the installer package into
// the download folder through object storage and offers it in the update dialog.
class KVRUpdate : public QObject, public KVRAosInterface {
  Q_OBJECT
 public:
  // Hands a local file or a web address to the desktop; false when nothing could open it.
  using Opener = std::function<bool(const QUrl&)>;
  // Seams for tests; empty members take the process-wide defaults (storage controller, HTTP
  // client, QDesktopServices and the deployment's file-host prefix).
  struct Seams {
    std::function<KVRAosController*()> storage;
    std::function<HttpMsg*()> http;
    Opener opener;
    QString fileHostPrefix;
  };

  static KVRUpdate* getInstance();
  explicit KVRUpdate(Seams seams = {});

  // Runs the check; true exactly when a newer version exists and its verified package is on disk.
  bool needUpdateAndHavePack();
  // Runs the check when none has succeeded yet and shows the dialog.
  void manualUpdateCheck();
  // Starts the package download for the dialog, or joins the one already running.
  void downloadPackFile();

  QString latestVersion() const { return versionName; }
  QString downloadUrl() const { return m_downloadUrl; }
  QString labelStr() const { return labelText; }
  QString UpdateContent() const { return updateContent; }
  QString getPackagePath() const { return packagePath; }
  bool getHasNewVersion() const { return hasNewVersion; }
  // The package at packagePath is the one the storage layer last reported complete and
  // verified for this download address.
  bool packageReady() const;
  bool packageDownloadRunning() const { return m_packRunning; }
  bool isDownloading() const { return downloading; }
  Opener opener() const { return m_opener; }

  void handleProgressReceive(const QString& com_id, const qint64& progress) override;
  void handleEffectReceive(QString com_id, QString effect) override;

  // A plain file name with a package suffix taken from the download address, or "" when the
  // address names anything else (folders, "..", hidden files, other suffixes).
  static QString packageFileName(const QString& url);
  // Dotted numeric versions; an empty or non-numeric candidate is never newer.
  static bool isNewerVersion(const QString& candidate, const QString& current);

  static constexpr const char* kComId = "PackDownload";
  static constexpr const char* kBucket = "kelvorin-files";

 signals:
  void progressUpdate(int value);
  void downFinished();
  void downFailed();

 private:
  void startPackDownload();
  QString markerPath() const;
  void writeMarker();
  void removePackage();

  std::function<KVRAosController*()> m_storage;
  std::function<HttpMsg*()> m_http;
  Opener m_opener;
  QString m_fileHostPrefix;

  QString updateContent;
  QString versionName;
  QString m_downloadUrl;
  bool hasNewVersion = false;
  QString labelText;
  QString packagePath;
  bool downloading = false;
  bool m_packRunning = false;  // a "PackDownload" job is in flight
};
