#pragma once

#include <functional>
#include <memory>

#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "AVFrameWrapper.h"
#include "AudioConvert.h"
#include "AudioHandOff.h"
#include "VideoTargets.h"
#include "agora/AgoraRtcEngineKit.h"

class KVRAgoraProxy;
class QQuickItem;
class QQuickPaintedItem;
class QTimer;

// The real-time provider over the Agora kit ("agoraEngine"): joins one channel, sends camera
// and microphone, renders all video from raw frames, tells a remote user's video gone 1000 ms
// after his last frame, hands the raw audio to the recorder and mixes a file into the channel.
class KVRAgora : public QObject, public AudioConvert {
  Q_OBJECT
 public:
  // Adjusts the kit's engine settings after the deployment's (tests choose generated sources).
  using EngineConfigSeam = std::function<void(agora::rtc::AgoraEngineConfig&)>;

  explicit KVRAgora(QObject* parent = nullptr, EngineConfigSeam seam = {});
  ~KVRAgora() override;

  Q_INVOKABLE void init();
  Q_INVOKABLE void release();
  Q_INVOKABLE bool isInit();
  Q_INVOKABLE void enterRoom(QString uid, QString sig, QString roomid);
  Q_INVOKABLE void exitRoom();
  Q_INVOKABLE void setCameraDrive(QString uuid);
  Q_INVOKABLE void setMicDrive(QString uuid);
  Q_INVOKABLE void setPlayerDrive(QString uuid);
  Q_INVOKABLE void setupLocalVideo(QQuickItem* view, QString flag);
  Q_INVOKABLE void setupLocalVideo(QQuickPaintedItem* view, int flag);
  Q_INVOKABLE void setupRemoteVideo(QString id, QQuickItem* view, QString flag);
  Q_INVOKABLE void setupRemoteVideo(QString id, QQuickPaintedItem* view, int flag);
  Q_INVOKABLE void enableLocalVideo(bool flag);
  Q_INVOKABLE void enableLocalAudio(bool flag);
  Q_INVOKABLE void muteAllRemoteAudioStreams(bool flag);
  Q_INVOKABLE void setMediaVolume(int value);
  Q_INVOKABLE int playMedia(QString path);
  Q_INVOKABLE bool resumeMedia();
  Q_INVOKABLE bool pauseMedia();
  Q_INVOKABLE void stopMedia();
  Q_INVOKABLE void seekMedia(int ms_pos);
  Q_INVOKABLE QStringList getCurrentPos();

  virtual void SetMicCallback(AudioReceiver receiver);
  virtual void SetSpeakerCallback(AudioReceiver receiver);

  // The adapter of the current engine (null before init); tests drive its delegate methods.
  static KVRAgoraProxy* proxy();

 signals:
  void joined();
  void leavingChannel();
  void volumeChanged(QString uid, int volume);
  void userVideoAvailable(QString uid, bool available);
  void rtcStats(ushort lastmileDelay);
  void remoteAudioStats(int networkTransportDelay);
  void micFrame(QSharedPointer<AVFrameWrapper> frame);
  void spkFrame(QSharedPointer<AVFrameWrapper> frame);
  void sgCloseVideoTimer(QString uid);

 public slots:
  void setCloseVideoTimer(QString uid);
  void onCloseVideoTimer();

 private:
  static void onEvent(unsigned long kind, unsigned long text1, unsigned long text2);
  static void onLocalVideo(void* record);
  static void onRemoteVideo(void* record);
  static void onMicAudio(void* record);
  static void onSpeakerAudio(void* record);
  void handleEvent(unsigned long kind, const char* text1, const char* text2);
  void clearCloseVideoTimers();

  ProviderState m_state;
  QString m_uid;
  QString m_sig;
  QString m_roomid;
  QHash<QString, QTimer*> m_closeVideoTimers;
  VideoTargets m_targets;
  AudioHandOff m_mic;
  AudioHandOff m_speaker;
  EngineConfigSeam m_seam;
};
