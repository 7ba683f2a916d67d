#pragma once

#include <functional>

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "AVFrameWrapper.h"
#include "AudioConvert.h"
#include "AudioHandOff.h"
#include "VideoTargets.h"
#include "trtc/TRTCCloud.h"

class KVRTRtcProxy;
class QQuickItem;
class QQuickPaintedItem;

// The real-time provider over the TRTC kit ("trtcEngine"): enters one room (an integer id),
// sends camera and microphone, renders all video from raw I420 frames per user, hands the raw
// audio to the recorder and plays a file into the room as background music.
class KVRTRtc : public QObject, public AudioConvert {
  Q_OBJECT
 public:
  // Adjusts the kit's settings after the deployment's (tests choose generated sources).
  using CloudConfigSeam = std::function<void(trtc::TRTCCloudConfig&)>;

  explicit KVRTRtc(QObject* parent = nullptr, CloudConfigSeam seam = {});
  ~KVRTRtc() override;

  Q_INVOKABLE void init();
  Q_INVOKABLE void release();
  Q_INVOKABLE bool isInit();
  Q_INVOKABLE void enterRoom(QString uid, QString sig, int roomid);
  Q_INVOKABLE void exitRoom();
  Q_INVOKABLE bool setCameraDrive(QString uuid);
  Q_INVOKABLE bool setMicDrive(QString uuid);
  Q_INVOKABLE bool setPlayerDrive(QString uuid);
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
  Q_INVOKABLE void test();

  virtual void SetMicCallback(AudioReceiver receiver);
  virtual void SetSpeakerCallback(AudioReceiver receiver);

  // The adapter (null before the first init); tests drive its delegate methods.
  static KVRTRtcProxy* proxy();

 signals:
  void joined();
  void leavingChannel();
  void volumeChanged(QString uid, int volume);
  void userVideoAvailable(QString uid, bool available);
  void rtcStats(int lastmileDelay);
  void micFrame(QSharedPointer<AVFrameWrapper> frame);
  void spkFrame(QSharedPointer<AVFrameWrapper> frame);

 private:
  static void onEvent(unsigned long kind, unsigned long text1, unsigned long text2);
  static void onLocalVideo(void* record);
  static void onRemoteVideo(void* record);
  static void onMicAudio(void* record);
  static void onSpeakerAudio(void* record);
  void handleEvent(unsigned long kind, const QString& text1, const QString& text2);

  ProviderState m_state;
  VideoTargets m_targets;
  AudioHandOff m_mic;
  AudioHandOff m_speaker;
  CloudConfigSeam m_seam;
};
