#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QVariant>

// Values the deployment supplies (API bases, upload host, ping, storage endpoints and key
// pair, time servers, kit ids). Defaults come from Resources/deployment.ini, overridden key by
// key by <data root>/deployment.ini. Values are secrets or addresses: never log or show them.
class Deployment {
 public:
  static Deployment& instance();
  Deployment(const QString& defaultsFile, const QString& overrideFile);

  QString value(const QString& key, const QString& fallback = QString()) const;
  int intValue(const QString& key, int fallback) const;
  QStringList listValue(const QString& key) const;  // comma-separated

  // Known keys.
  static constexpr const char* kApiMainBase = "Api/MainBase";
  static constexpr const char* kApiSecondaryBase = "Api/SecondaryBase";
  static constexpr const char* kApiTestBase = "Api/TestBase";
  static constexpr const char* kHttpTimeoutMs = "Http/TimeoutMs";
  static constexpr const char* kHttpMaxReplyBytes = "Http/MaxReplyBytes";  // of an API reply
  static constexpr const char* kUploadHost = "Upload/Host";
  static constexpr const char* kPingUrl = "Network/PingUrl";
  static constexpr const char* kTimeServers = "Time/Servers";
  // The https address of the service's file host, ending in "/"; removed from an update's
  // download address to give the package's object key.
  static constexpr const char* kUpdateFileHost = "Update/FileHostPrefix";
  // The room server of every real-time kit (WebSocket address of a Janus VideoRoom server).
  static constexpr const char* kRtcServerUrl = "Rtc/ServerUrl";
  static constexpr const char* kZegoAppId = "Zego/AppId";
  static constexpr const char* kZegoAppSign = "Zego/AppSign";
  static constexpr const char* kILiveSdkAppId = "ILive/SdkAppId";
  static constexpr const char* kILiveAccountType = "ILive/AccountType";
  static constexpr const char* kAgoraAppId = "Agora/AppId";    // 32 lowercase hex characters
  static constexpr const char* kTrtcSdkAppId = "Trtc/SdkAppId";  // an unsigned 32-bit number

 private:
  void load(const QString& file, const char* which);
  QHash<QString, QString> m_values;
};
