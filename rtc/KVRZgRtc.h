/*
 * Declares a provider that owns a single engine and player and implements the interfaces through
 * which the kit's handlers hand in pictures, audio and player events. Callers use init first, then
 * loginRoom, and finally logoutRoom or release; the device, video and media calls fit in between.
 * Results return as Qt signals, apart from raw pictures and audio, which leave through the targets
 * and hand-off members.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "AVFrameWrapper.h"
#include "AudioConvert.h"
#include "AudioHandOff.h"
#include "IAudioDataCallback.h"
#include "IMediaPlayerCallback.h"
#include "OnRenderDataInterface.h"
#include "VideoTargets.h"
#include "zego/ZegoExpressEngine.h"

class QQuickItem;
class QQuickPaintedItem;
class ZegoEventHandler;

// The real-time provider over the ZEGO kit ("zgRtcEngine"): logs into a room, publishes the
// local camera and microphone as the stream named after the local user, plays every remote
// stream as it appears, renders all video from raw frames and hands the raw audio to the
// recorder.
class KVRZgRtc : public QObject,
                 public OnRenderDataInterface,
                 public IAudioDataCallback,
                 public AudioConvert,
                 public IMediaPlayerCallback {
  Q_OBJECT
 public:
  // Adjusts the kit's engine settings after the deployment's (tests choose generated sources).
  using EngineConfigSeam = std::function<void(ZEGO::EXPRESS::ZegoEngineConfig&)>;

  // The seam is only stored here and runs in init, so constructing the object starts no engine.
  explicit KVRZgRtc(QObject* parent = nullptr, EngineConfigSeam seam = {});
  ~KVRZgRtc() override;

  // Reports nothing back: ask isInit afterwards, since missing settings or a failed engine
  // creation leave it false.
  Q_INVOKABLE void init();
  Q_INVOKABLE void release();
  Q_INVOKABLE bool isInit();
  // Needs a successful init and a non-empty userID; otherwise it returns without emitting joined.
  Q_INVOKABLE void loginRoom(QString roomID, QString userID, QString userName);
  Q_INVOKABLE void logoutRoom();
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
  // Takes milliseconds, while getCurrentPos answers in seconds: to return to position "61", pass
  // 61000.
  Q_INVOKABLE void seekMedia(int ms_pos);
  Q_INVOKABLE QStringList getCurrentPos();

  // OnRenderDataInterface (kit threads)
  void onCapturedVideoFrameRawData(unsigned char** data, unsigned int* dataLength,
                                   ZEGO::EXPRESS::ZegoVideoFrameParam param,
                                   ZEGO::EXPRESS::ZegoVideoFlipMode flipMode) override;
  void onRemoteVideoFrameRawData(unsigned char** data, unsigned int* dataLength,
                                 ZEGO::EXPRESS::ZegoVideoFrameParam param, const std::string& streamID) override;
  void onRemoteVideoFrameEncodedData(const unsigned char* data, unsigned int dataLength,
                                     ZEGO::EXPRESS::ZegoVideoEncodedFrameParam param,
                                     unsigned long long referenceTimeMillisecond, const std::string& streamID) override;
  // IAudioDataCallback (kit threads)
  void onCapturedAudioData(const unsigned char* data, unsigned int dataLength,
                           ZEGO::EXPRESS::ZegoAudioFrameParam param) override;
  void onPlaybackAudioData(const unsigned char* data, unsigned int dataLength,
                           ZEGO::EXPRESS::ZegoAudioFrameParam param) override;
  void onMixedAudioData(const unsigned char* data, unsigned int dataLength,
                        ZEGO::EXPRESS::ZegoAudioFrameParam param) override;
  // IMediaPlayerCallback (main thread)
  void onMediaPlayerStateUpdate(ZEGO::EXPRESS::IZegoMediaPlayer* mediaPlayer, ZEGO::EXPRESS::ZegoMediaPlayerState state,
                                int errorCode) override;
  void onMediaPlayerPlayingProgress(ZEGO::EXPRESS::IZegoMediaPlayer* mediaPlayer, uint64_t millisecond) override;

  // The receiver gets the microphone side alone; the speaker side has its own setter, so either
  // can be set without the other.
  virtual void SetMicCallback(AudioReceiver receiver);
  virtual void SetSpeakerCallback(AudioReceiver receiver);

 signals:
  // Emitted right after the login request and before publishing starts.
  void joined();
  void leavingChannel();
  void volumeChanged(QString uid, int volume);
  // uid is the stream id, which for streams published by this class is the user id. False may come
  // repeatedly, as both the camera state and a leaving user or stream cause it.
  void userVideoAvailable(QString uid, bool available);
  void rtcStats(int lastmileDelay);
  // Carries no id, so with several remote streams the values of all of them arrive mixed.
  void remoteAudioStats(int lastmileDelay);
  void micFrame(QSharedPointer<AVFrameWrapper> frame);
  void spkFrame(QSharedPointer<AVFrameWrapper> frame);

 public slots:
  void onRoomUserUpdate(std::string roomID, ZEGO::EXPRESS::ZegoUpdateType updateType,
                        std::vector<ZEGO::EXPRESS::ZegoUser> userList);
  void onRoomStreamUpdate(std::string roomID, ZEGO::EXPRESS::ZegoUpdateType updateType,
                          std::vector<ZEGO::EXPRESS::ZegoStream> streamList);
  void onRemoteCameraStateUpdate(std::string streamID, ZEGO::EXPRESS::ZegoRemoteDeviceState state);
  void onPublisherQualityUpdate(std::string streamID, ZEGO::EXPRESS::ZegoPublishStreamQuality quality);
  void onPlayerQualityUpdate(std::string streamID, ZEGO::EXPRESS::ZegoPlayStreamQuality quality);

 private:
  void setUserVideoAvailable(const char* userId, bool on);

  ProviderState m_state;
  // Passed to the kit when the engine is created, so a change takes effect only at the next init.
  bool m_testEnvironment = false;
  // Owned through the kit's create and destroy calls, not by delete. Null before init and after
  // release, which is the test most methods begin with.
  ZEGO::EXPRESS::IZegoExpressEngine* m_engine = nullptr;
  // Created by the engine and valid only as long as it, so it must be destroyed first.
  ZEGO::EXPRESS::IZegoMediaPlayer* m_mediaPlayer = nullptr;
  // Filled by the setup methods and read from the kit's picture callbacks, so access comes from
  // different threads.
  VideoTargets m_targets;
  AudioHandOff m_mic;
  AudioHandOff m_speaker;
  // Empty or two texts, total and position in seconds. Empty means nothing has been reported since
  // the last stop, end or release.
  QStringList m_mediaProgress;
  // Also the name of the published stream; changing it while publishing would make the own stream
  // count as remote in the quality slots.
  std::string m_userId;
  std::string m_roomId;
  // Shared with the engine while installed; release detaches it there before dropping this
  // reference.
  std::shared_ptr<ZegoEventHandler> m_eventHandler;
  EngineConfigSeam m_seam;
};
