#pragma once

#include <atomic>
#include <functional>

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include "AVFrameWrapper.h"
#include "AudioConvert.h"
#include "AudioHandOff.h"
#include "KVRILiveEventListerner.h"
#include "VideoTargets.h"

class QQuickItem;
class QQuickPaintedItem;

// The real-time provider over the iLive kit ("iliveEngine"): an account login, then the room
// of the class's number; raw video to the registered items, raw audio to the recorder.
class KVRILive : public QObject, public AudioConvert {
  Q_OBJECT
 public:
  enum MediaType { MediaType_Camera = 0, MediaType_Audio = 1 };
  Q_ENUM(MediaType)

  // Adjusts the kit's platform settings after the deployment's (tests choose generated sources).
  using PlatformSeam = std::function<void(ilive::ILivePlatformConfig&)>;

  explicit KVRILive(QObject* parent = nullptr, PlatformSeam seam = {});
  ~KVRILive() override;

  Q_INVOKABLE void init();
  Q_INVOKABLE void release();
  Q_INVOKABLE void login(QString user, QString pass);
  Q_INVOKABLE bool logout();
  Q_INVOKABLE bool isInitOK();
  Q_INVOKABLE bool createRoomAndJoin();
  Q_INVOKABLE bool joinRoom();
  Q_INVOKABLE bool quitRoom();
  Q_INVOKABLE bool setCamera(QString uuid);
  Q_INVOKABLE bool setMic(QString uuid);
  Q_INVOKABLE bool setSpeaker(QString uuid);
  Q_INVOKABLE void closeCamera();
  Q_INVOKABLE void closeMic();
  Q_INVOKABLE void closePlayer();
  Q_INVOKABLE void setSkinSmooth(float grad);
  Q_INVOKABLE long getILiveQualityData();
  Q_INVOKABLE void setAssistantMode(QVariant ignored = QVariant());
  Q_INVOKABLE void setLocalVideo(QQuickItem* view, QString flag);
  Q_INVOKABLE void setLocalVideo(QQuickPaintedItem* view, int flag);
  Q_INVOKABLE void setRemoteVideo(QString id, QQuickItem* view, QString flag);
  Q_INVOKABLE void setRemoteVideo(QString id, QQuickPaintedItem* view, int flag);
  Q_INVOKABLE int playMedia(QString path);
  Q_INVOKABLE bool stopMedia();
  Q_INVOKABLE bool pauseMedia();
  Q_INVOKABLE bool resumeMedia();
  Q_INVOKABLE bool isMeiaFile(QString path);
  Q_INVOKABLE bool seekMedia(int pos);
  Q_INVOKABLE QStringList getCurrentPos();
  Q_INVOKABLE bool setMediaVolume(int value);
  void setLog(const QString&) {}
  bool initialised() const { return m_state.initialised; }

  virtual void SetMicCallback(AudioReceiver receiver);
  virtual void SetSpeakerCallback(AudioReceiver receiver);

  // Receivers the adapter calls; each takes ownership of what it is given.
  static void onLocalVideo(void* record);
  static void onRemoteVideo(void* record);
  static void onAudioMicCallback(void* record);
  static void onAudioSpkCallback(void* record);
  static void onStatusNotify(KVRILiveNotify kind, char* text, int length);

  // The adapter of the kit's last initialisation (null before it finished).
  static KVRILiveEventListerner* listener();

 signals:
  void joined();
  void leavingChannel();
  void offline(QString id);
  void mediaStatus(QString id, KVRILive::MediaType type, bool status);
  void volumeChanged(QString uid, int value);
  void spkFrame(QSharedPointer<AVFrameWrapper> frame);
  void micFrame(QSharedPointer<AVFrameWrapper> frame);

 private:
  void loginStep();
  void loginFailed();
  void roomEntryStep();
  void kitReady(int result);

  ProviderState m_state;  // initialised; inRoom = audio on; localAudioMuted = microphone closed
  bool m_kitReady = false;
  bool m_loggedIn = false;
  QString m_user;
  QString m_pass;
  std::atomic<bool> m_assistantMode{false};
  VideoTargets m_targets;
  AudioHandOff m_mic;
  AudioHandOff m_speaker;
  QTimer m_loginRetry;  // kit not ready yet, or the last login failed
  QTimer m_roomRetry;   // room entry before the login succeeded
  int m_loginFailures = 0;
  int m_loginGeneration = 0;  // answers of older login attempts are ignored
  PlatformSeam m_seam;
};
