#pragma once

#include <atomic>

#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

// The settings store over "config.ini". Every value is text in the file; getters convert.
// Reads and writes are locked because the recording upload reads from its worker thread.
class KVRConfig : public QObject {
  Q_OBJECT
 public:
  static KVRConfig* getInstance();
  // For tests and tools: a store over any file. getInstance() uses the config folder.
  explicit KVRConfig(const QString& file);

  // Built-in page addresses (first-run values).
  static const char* const kProductionUrl;
  static const char* const kTestUrl;
  static const char* const kAcceleratedUrl;
  static const char* const kCdnUrl;

  Q_INVOKABLE void setCameraIndex(int index);
  Q_INVOKABLE void setSpeakerIndex(int index);
  Q_INVOKABLE void setMicIndex(int index);
  Q_INVOKABLE int getCameraIndex();
  Q_INVOKABLE int getSpeakerIndex();
  Q_INVOKABLE int getMicIndex();

  Q_INVOKABLE void setMacModel(QString modelName);
  Q_INVOKABLE QString getMacModel();

  Q_INVOKABLE void setCameraName(QString name);
  Q_INVOKABLE void setSpeakerName(QString name);
  Q_INVOKABLE void setMicName(QString name);
  Q_INVOKABLE QString getCameraName();
  Q_INVOKABLE QString getSpeakerName();
  Q_INVOKABLE QString getMicName();

  Q_INVOKABLE QString existNecessaryDevice();

  Q_INVOKABLE void setCameraId(QString id);
  Q_INVOKABLE void setSpeakerId(QString id);
  Q_INVOKABLE void setMicId(QString id);
  Q_INVOKABLE QString getCameraId();
  Q_INVOKABLE QString getSpeakerId();
  Q_INVOKABLE QString getMicId();

  Q_INVOKABLE void setSpeakerVolumeScale(QString number);
  Q_INVOKABLE void setMicVolumeScale(QString number);
  Q_INVOKABLE QString getSpeakerVolumeScale();
  Q_INVOKABLE QString getMicVolumeScale();

  Q_INVOKABLE QString getMainUrl();
  Q_INVOKABLE QString get404Url();
  Q_INVOKABLE QString getDebugGingUrl();
  Q_INVOKABLE void addMainUrlMode();
  Q_INVOKABLE void setMainUrlMode(int mode);
  Q_INVOKABLE int getMainUrlMode();
  Q_INVOKABLE void setGlobalAccSwicth(bool mode);
  Q_INVOKABLE bool getGlobalAccSwicth();

  Q_INVOKABLE void setIsOpenUrl(bool flag);
  Q_INVOKABLE bool getIsOpenUrl();

  Q_INVOKABLE double getDpiRate();
  Q_INVOKABLE QString getVersion();

  Q_INVOKABLE QString getLastCameraStatus();
  Q_INVOKABLE void setLastCameraStatus(QString flag);
  Q_INVOKABLE QString getLastMicStatus();
  Q_INVOKABLE void setLastMicStatus(QString flag);
  Q_INVOKABLE QString getLastSpeakerStatus();
  Q_INVOKABLE void setLastSpeakerStatus(QString flag);

  Q_INVOKABLE QString getH5Guid();
  Q_INVOKABLE void setH5Guid(QString guid);

  Q_INVOKABLE bool getHardwareAcceleration();
  Q_INVOKABLE void setHardwareAcceleration(bool flag);
  Q_INVOKABLE bool getQMLRenderAuto();
  Q_INVOKABLE QString getQMLRender();
  Q_INVOKABLE void setQMLRender(QString flag);
  Q_INVOKABLE bool getWebGPURasterization();
  Q_INVOKABLE void setWebGPURasterization(bool flag);
  Q_INVOKABLE bool getWebIgnoreBlacklist();
  Q_INVOKABLE void setWebIgnoreBlacklist(bool flag);

  Q_INVOKABLE bool getBeauty();
  Q_INVOKABLE void setBeauty(bool flag);
  Q_INVOKABLE bool getProtectedEye();
  Q_INVOKABLE double getProtectedEyeValue();
  Q_INVOKABLE void setProtectedEye(bool flag);
  Q_INVOKABLE void setProtectedEyeValue(double value);

  Q_INVOKABLE bool getWebDebugMode();
  Q_INVOKABLE int getWebDebugPort();
  Q_INVOKABLE bool getClearBrowserFlag();
  Q_INVOKABLE void setClearBrowserStatus(bool flag);

  Q_INVOKABLE void setUserID(QString id);
  Q_INVOKABLE QString getUserID();
  Q_INVOKABLE void setUserType(QString type);
  Q_INVOKABLE QString getUserType();
  Q_INVOKABLE void setUserNmae(QString name);

  Q_INVOKABLE void setCurrentToken(QString token);
  Q_INVOKABLE QString getCurrentToken();
  Q_INVOKABLE void setAngleToken(QString token);
  Q_INVOKABLE QString getAngleToken();
  Q_INVOKABLE void AddUser1Angle();
  Q_INVOKABLE int getUser1Angle();
  Q_INVOKABLE void AddUser2Angle();
  Q_INVOKABLE int getUser2Angle();
  Q_INVOKABLE void setUser1Flip();
  Q_INVOKABLE bool getUser1Flip();
  Q_INVOKABLE void setUser2Flip();
  Q_INVOKABLE bool getUser2Flip();

  Q_INVOKABLE void setCoursewareFolder(QString file);
  Q_INVOKABLE QString getCoursewareFolder();

  Q_INVOKABLE bool getPenFlag();
  Q_INVOKABLE void setPenFlag(bool flag);
  Q_INVOKABLE bool getHomeFlag();
  Q_INVOKABLE void setHomeFlag(bool flag);

  Q_INVOKABLE bool isMimi();
  Q_INVOKABLE void setMini(bool mini);

  quint64 getSystemPhysicalTotalRAM();
  void set(const QString& key, bool value);
  bool get(const QString& key);

  // Writes pending changes to the file (at quit and before every early exit).
  void sync();

  // The addresses the class page may be served from: the debug or the accelerated page when
  // switched on, otherwise the main page in its four variants.
  QStringList pageAddresses();

  // Grows with every write through the store and every sync (which may read the file anew):
  // what a reader derived from the settings stays valid while this stays the same.
  quint64 changeCount() const { return m_changes.load(std::memory_order_acquire); }

  // The text rule of the file: "false", "0" and "" read as false.
  static bool textToBool(const QString& text);

 signals:
  void sgAppLoatFocus(bool hasFocus);

 private:
  QString text(const char* key, const QString& absent = QString());
  bool flag(const char* key, bool absent = false);
  int number(const char* key, int absent);
  void store(const char* key, const QVariant& value);
  void writeFirstRunDefaults();
  void writeVersionDefaults();
  static QString applyVariant(const QString& url, int mode, const QString& cdn);

  QMutex m_mutex;
  QSettings m_settings;
  std::atomic<quint64> m_changes{0};
  bool m_isOpenUrl = false;
  bool m_mini = false;
};
