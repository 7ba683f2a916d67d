/*
 * Runs one ZEGO engine for a room and connects its callbacks to the application. init builds the
 * engine from deployment settings, loginRoom joins and publishes, and release tears everything
 * down; most other methods do nothing while the engine or player pointer is null. Raw pictures go
 * to m_targets and raw audio to m_mic and m_speaker, on kit threads. Room events pass through
 * ZegoEventHandler signals into the slots here, which start or stop remote streams and emit the
 * signals of this class. A user's id doubles as the id of that user's stream, and much of the code
 * relies on this.
 */
#include "KVRZgRtc.h"

#include <exception>

#include <QPointer>
#include <QQuickItem>
#include <QQuickPaintedItem>

#include "CustomVideoRenderer.h"
#include "Deployment.h"
#include "FormatConvert.h"
#include "MyAudioDataHandler.h"
#include "TSpdlog.h"
#include "ZegoEventHandler.h"
#include "ZegoExpressMediaPlayerCallbackCenter.h"
#include "LogMask.h"

using namespace ZEGO::EXPRESS;

namespace {
TSpdlog* log() { return TSpdlog::getInstance(); }

// The deployment's kit id and sign; false when either is missing.
bool appCredentials(unsigned int* appId, std::string* appSign) {
  // toUInt clears ok for text such as "12x", and an id of 0 is refused as well. The outputs are
  // written only on success, so a caller never sees half a pair.
  bool ok = false;
  const uint id = Deployment::instance().value(QLatin1String(Deployment::kZegoAppId)).toUInt(&ok);
  const QString sign = Deployment::instance().value(QLatin1String(Deployment::kZegoAppSign));
  if (!ok || id == 0 || sign.isEmpty()) return false;
  *appId = id;
  *appSign = sign.toStdString();
  return true;
}
}  // namespace

KVRZgRtc::KVRZgRtc(QObject* parent, EngineConfigSeam seam) : QObject(parent), m_seam(std::move(seam)) {}

// Covers owners that never call release themselves; after an explicit release the null engine
// skips the teardown.
KVRZgRtc::~KVRZgRtc() { release(); }

void KVRZgRtc::init() {
  // A second call would otherwise replace a running engine. After an early return below the flag
  // is still false, so init can be tried again.
  if (m_state.initialised) return;
  unsigned int appId = 0;
  std::string appSign;
  if (!appCredentials(&appId, &appSign)) return;  // no kit settings: no engine
  ZegoEngineConfig config;
  config.roomServer = Deployment::instance().value(QLatin1String(Deployment::kRtcServerUrl)).toStdString();
  // Captures nothing, so the sink does not depend on this object's lifetime.
  config.logSink = [](bool warning, const std::string& line) {
    const QString text = kvr::clipForLog(QString::fromStdString(line));
    warning ? log()->avWarn(text) : log()->avInfo(text);
  };
  // Runs after the deployment values so that it can override them, and before setEngineConfig,
  // after which changes to config would go unnoticed.
  if (m_seam) m_seam(config);
  ZegoExpressSDK::setEngineConfig(config);

  // No event handler is passed yet; it is installed near the end of init, once its signals are
  // connected.
  m_engine = ZegoExpressSDK::createEngine(appId, appSign, m_testEnvironment, ZEGO_SCENARIO_GENERAL, nullptr);
  if (!m_engine) return;
  log()->avInfo(QStringLiteral("ZegoExpress init ok"));
  m_state.initialised = true;

  ZegoCustomVideoRenderConfig renderConfig;
  renderConfig.bufferType = ZEGO_VIDEO_BUFFER_TYPE_RAW_DATA;
  renderConfig.frameFormatSeries = ZEGO_VIDEO_FRAME_FORMAT_SERIES_YUV;
  // The engine must not draw the pictures itself, since they are drawn from the raw frames that
  // CustomVideoRenderer receives.
  renderConfig.enableEngineRender = false;
  m_engine->enableCustomVideoRender(true, &renderConfig);

  ZegoVideoConfig videoConfig;
  // Capture and encode sizes are equal, so no scaling is needed in between. 300 kbit/s over 15
  // frames leaves 20 kbit for each picture.
  videoConfig.captureWidth = 240;
  videoConfig.captureHeight = 180;
  videoConfig.encodeWidth = 240;
  videoConfig.encodeHeight = 180;
  videoConfig.fps = 15;
  videoConfig.bitrate = 300;
  videoConfig.codecID = ZEGO_VIDEO_CODEC_ID_DEFAULT;
  m_engine->setVideoConfig(videoConfig, ZEGO_PUBLISH_CHANNEL_MAIN);

  ZegoAudioFrameParam audioParam;
  // 8000 Hz on 2 channels makes 16000 samples a second in each direction. The mask below asks for
  // captured and playback audio only.
  audioParam.sampleRate = 8000;
  audioParam.channel = 2;
  m_engine->enableAudioDataCallback(
      true, ZEGO_AUDIO_DATA_CALLBACK_BIT_MASK_CAPTURED | ZEGO_AUDIO_DATA_CALLBACK_BIT_MASK_PLAYBACK, audioParam);

  m_engine->setCustomVideoRenderHandler(std::make_shared<CustomVideoRenderer>(this));
  m_engine->setAudioDataHandler(std::make_shared<MyAudioDataHandler>(this));

  // A missing player is not fatal: calls and video go on, and the media methods test the pointer.
  m_mediaPlayer = m_engine->createMediaPlayer();
  if (!m_mediaPlayer) log()->avError(QStringLiteral("ZegoExpress 创建播放器失败"));

  // All connections are made before the engine gets the handler, so an early room event cannot
  // arrive without a slot to take it.
  m_eventHandler = std::make_shared<ZegoEventHandler>();
  connect(m_eventHandler.get(), &ZegoEventHandler::sigRoomStreamUpdate, this, &KVRZgRtc::onRoomStreamUpdate);
  connect(m_eventHandler.get(), &ZegoEventHandler::sigRoomUserUpdate, this, &KVRZgRtc::onRoomUserUpdate);
  connect(m_eventHandler.get(), &ZegoEventHandler::sigRemoteCameraStateUpdate, this,
          &KVRZgRtc::onRemoteCameraStateUpdate);
  connect(m_eventHandler.get(), &ZegoEventHandler::sigPublisherQualityUpdate, this,
          &KVRZgRtc::onPublisherQualityUpdate);
  connect(m_eventHandler.get(), &ZegoEventHandler::sigPlayerQualityUpdate, this, &KVRZgRtc::onPlayerQualityUpdate);
  m_engine->setEventHandler(m_eventHandler);
  if (m_mediaPlayer) m_mediaPlayer->setEventHandler(std::make_shared<ZegoExpressMediaPlayerCallbackCenter>(this));
}

// The order matters: the room and the player are given up while the engine still exists, then the
// handlers are detached, and only then is the engine destroyed. Clearing the pointers afterwards
// turns later calls into no-ops. Unlike logoutRoom, this emits no leavingChannel.
void KVRZgRtc::release() {
  if (m_engine) {
    log()->avInfo(QStringLiteral("ZegoExpress release"));
    m_engine->logoutRoom(m_roomId);
    if (m_mediaPlayer) m_engine->destroyMediaPlayer(m_mediaPlayer);
    m_engine->enableCustomVideoRender(false, nullptr);
    m_engine->enableCustomAudioIO(false, nullptr, ZEGO_PUBLISH_CHANNEL_MAIN);
    m_engine->setAudioDataHandler(nullptr);
    m_engine->setEventHandler(nullptr);
    ZegoExpressSDK::destroyEngine(m_engine, nullptr);
  }
  m_state.initialised = false;
  m_engine = nullptr;
  m_mediaPlayer = nullptr;
  m_mediaProgress.clear();
  m_eventHandler.reset();
}

bool KVRZgRtc::isInit() { return m_state.initialised; }

void KVRZgRtc::loginRoom(QString roomID, QString userID, QString userName) {
  // Without an engine nothing is joined, so nothing may be reported as joined.
  if (userID.isEmpty() || !m_engine) return;
  log()->avInfo(QStringLiteral("zego login room"));
  // Set before the login request so that playback audio arriving right after it is not dropped by
  // onPlaybackAudioData.
  m_state.inRoom = true;
  // Both ids are kept: the room id for logging out later, the user id to recognise the own stream
  // in the quality slots.
  m_roomId = roomID.toStdString();
  m_userId = userID.toStdString();
  ZegoUser user;
  user.userID = m_userId;
  user.userName = userName.toStdString();
  m_engine->loginRoom(m_roomId, user, nullptr);
  emit joined();
  // Publishing under the user id lets other clients find the stream from the user list alone; see
  // onRoomUserUpdate.
  m_engine->startPublishingStream(m_userId, ZEGO_PUBLISH_CHANNEL_MAIN);
}

void KVRZgRtc::logoutRoom() {
  log()->avInfo(QStringLiteral("zego logout room"));
  // Stops the hand-off of playback audio before the engine is asked to leave. The flag and
  // leavingChannel are handled even without an engine, so listeners can clean up in either case.
  m_state.inRoom = false;
  if (m_engine) {
    m_engine->stopPreview(ZEGO_PUBLISH_CHANNEL_MAIN);
    m_engine->logoutRoom(m_roomId);
  }
  emit leavingChannel();
}

void KVRZgRtc::setCameraDrive(QString uuid) {
  log()->avInfo(QStringLiteral("Zego 设置摄像头 %1:").arg(uuid));
  if (!m_engine) return;
  const std::vector<ZegoDeviceInfo> cameras = m_engine->getVideoDeviceList();
  log()->avInfo(QStringLiteral("ZeGo SetCamera %1").arg(uuid));
  const std::string wanted = uuid.toStdString();
  for (const ZegoDeviceInfo& camera : cameras) {
    // Matches part of the device id and takes the first hit: "cam1" selects "usb#cam1#0". An empty
    // uuid is found at position 0 of the first id and so selects the first camera. Without a match
    // the current camera stays.
    if (camera.deviceID.find(wanted) != std::string::npos) {
      m_engine->useVideoDevice(camera.deviceID, ZEGO_PUBLISH_CHANNEL_MAIN);
      return;
    }
  }
}

void KVRZgRtc::setMicDrive(QString uuid) {
  log()->avInfo(QStringLiteral("Zego 设置麦克风 %1:").arg(uuid));
  // The id is passed on whole, so the partial ids that setCameraDrive accepts are not matched
  // here.
  if (m_engine) m_engine->useAudioDevice(ZEGO_AUDIO_DEVICE_TYPE_INPUT, uuid.toStdString());
}

void KVRZgRtc::setPlayerDrive(QString uuid) {
  log()->avInfo(QStringLiteral("Zego 设置扬声器 %1:").arg(uuid));
  if (m_engine) m_engine->useAudioDevice(ZEGO_AUDIO_DEVICE_TYPE_OUTPUT, uuid.toStdString());
}

// The overloads differ in the kind of item they take, and both store it in m_targets. The last
// argument is ignored.
void KVRZgRtc::setupLocalVideo(QQuickItem* view, QString) {
  if (!m_targets.setLocal(view)) log()->avError(QStringLiteral("KVRZgRtc 本地视频目标类型错误"));
  log()->avInfo(QStringLiteral("KVRZgRtc 设置自定义本地视频回调"));
}

void KVRZgRtc::setupLocalVideo(QQuickPaintedItem* view, int) {
  if (!m_targets.setLocal(view)) log()->avError(QStringLiteral("KVRZgRtc 本地视频目标类型错误"));
  log()->avInfo(QStringLiteral("KVRZgRtc 设置自定义本地视频回调"));
}

// The id must equal the remote stream id, because onRemoteVideoFrameRawData looks up the target by
// it.
void KVRZgRtc::setupRemoteVideo(QString id, QQuickItem* view, QString) {
  if (!m_targets.setRemote(id, view)) log()->avError(QStringLiteral("KVRZgRtc 远端视频目标类型错误"));
}

void KVRZgRtc::setupRemoteVideo(QString id, QQuickPaintedItem* view, int) {
  if (!m_targets.setRemote(id, view)) log()->avError(QStringLiteral("KVRZgRtc 远端视频目标类型错误"));
}

void KVRZgRtc::enableLocalVideo(bool flag) {
  if (!m_engine) return;
  if (flag) {
    log()->avInfo(QStringLiteral("KVRZgRtc 启动本地视频采集"));
    // The camera is switched on first here and off last in the other branch, so preview and
    // publishing stop before their source does. The preview gets no canvas because the raw frames
    // are drawn by the targets.
    m_engine->enableCamera(true, ZEGO_PUBLISH_CHANNEL_MAIN);
    m_engine->startPreview(nullptr, ZEGO_PUBLISH_CHANNEL_MAIN);
    m_engine->mutePublishStreamVideo(false, ZEGO_PUBLISH_CHANNEL_MAIN);
  } else {
    log()->avInfo(QStringLiteral("KVRZgRtc 停止本地视频采集"));
    m_engine->stopPreview(ZEGO_PUBLISH_CHANNEL_MAIN);
    m_engine->mutePublishStreamVideo(true, ZEGO_PUBLISH_CHANNEL_MAIN);
    m_engine->enableCamera(false, ZEGO_PUBLISH_CHANNEL_MAIN);
  }
}

void KVRZgRtc::enableLocalAudio(bool flag) {
  if (!m_state.initialised || !m_engine) return;
  // The kit's switch mutes while flag enables, hence the negation: enableLocalAudio(false) mutes
  // the microphone and records localAudioMuted as true.
  m_engine->muteMicrophone(!flag);
  m_state.localAudioMuted = !flag;
  log()->avInfo(flag ? QStringLiteral("zego 启动本地音频采集") : QStringLiteral("zego 静音本地音频采集"));
}

void KVRZgRtc::muteAllRemoteAudioStreams(bool flag) {
  if (!m_state.initialised || !m_engine) return;
  // One switch for the whole output, so streams that start playing later are covered without
  // further calls.
  m_engine->muteSpeaker(flag);
}

void KVRZgRtc::setMediaVolume(int) {}

int KVRZgRtc::playMedia(QString path) {
  if (!m_mediaPlayer) return 0;
  IZegoMediaPlayer* player = m_mediaPlayer;
  // QPointer turns null once this object is destroyed, so the load callback can detect that. The
  // captured player serves first for comparison and is used only if it is still the current one.
  QPointer<KVRZgRtc> self(this);
  player->loadResource(path.toStdString(), [self, player, path](int errorCode) {
    // The player may be gone when the load completes after a release.
    if (!self || self->m_mediaPlayer != player) return;
    log()->avInfo(QStringLiteral("zego playMedia%1,errorCode=%2").arg(path).arg(errorCode));
    // Progress is reported every 100 ms, about ten times a second, although getCurrentPos shows
    // whole seconds.
    player->setProgressInterval(100);
    log()->avInfo(QStringLiteral("zego playMedia totalDuration%1,playVolume=%2,publishVolume=%3")
                      .arg(player->getTotalDuration())
                      .arg(player->getPlayVolume())
                      .arg(player->getPublishVolume()));
  });
  // Mixes the media sound into the published stream, so the others in the room hear it too.
  player->enableAux(true);
  player->start();
  return static_cast<int>(player->getTotalDuration() / 1000);
}

bool KVRZgRtc::resumeMedia() {
  // The result says whether a player exists, not whether playback really resumed; pauseMedia works
  // the same way.
  if (!m_mediaPlayer) return false;
  m_mediaPlayer->resume();
  return true;
}

bool KVRZgRtc::pauseMedia() {
  if (!m_mediaPlayer) return false;
  m_mediaPlayer->pause();
  return true;
}

void KVRZgRtc::stopMedia() {
  if (!m_mediaPlayer) return;
  m_mediaPlayer->stop();
  // Makes the next getCurrentPos report zeros instead of the last position.
  m_mediaProgress.clear();
}

void KVRZgRtc::seekMedia(int ms_pos) {
  // Negative positions become 0 first; cast directly, -5 would turn into 18446744073709551611.
  if (m_mediaPlayer) m_mediaPlayer->seekTo(static_cast<unsigned long long>(qMax(0, ms_pos)), nullptr);
}

QStringList KVRZgRtc::getCurrentPos() {
  if (!m_mediaPlayer) return {};
  // Callers get an empty list without a player, otherwise two entries, total before position.
  // Zeros stand in until the first progress report.
  if (m_mediaProgress.isEmpty()) m_mediaProgress = QStringList{QStringLiteral("0"), QStringLiteral("0")};
  return m_mediaProgress;
}

void KVRZgRtc::onCapturedVideoFrameRawData(unsigned char** data, unsigned int* dataLength, ZegoVideoFrameParam param,
                                           ZegoVideoFlipMode) {
  // An exception must not run into the kit's thread that made this call, so it ends here and costs
  // one picture.
  try {
    // The lambda works on references to this call's arguments, so it has to run before
    // deliverLocal returns. The record only points at the three planes; without padding, a 240 by
    // 180 I420 picture has 43200, 10800 and 10800 bytes.
    m_targets.deliverLocal([&]() -> AVFrame* {
      KVRZeGoFrame record{param.width, param.height, int32_t(dataLength[0]), int32_t(dataLength[1]),
                          int32_t(dataLength[2]), data[0], data[1], data[2]};
      return FormatConvert::convertToFrame(&record);
    });
  } catch (const std::exception&) {
    log()->avError(QStringLiteral("KVRZgRtc onCapturedVideoFrameRawData error"));
  }
}

void KVRZgRtc::onRemoteVideoFrameRawData(unsigned char** data, unsigned int* dataLength, ZegoVideoFrameParam param,
                                         const std::string& streamID) {
  try {
    // The stream id picks the target, and it equals the id given to setupRemoteVideo.
    m_targets.deliverRemote(QString::fromStdString(streamID), [&]() -> AVFrame* {
      KVRZeGoFrame record{param.width, param.height, int32_t(dataLength[0]), int32_t(dataLength[1]),
                          int32_t(dataLength[2]), data[0], data[1], data[2]};
      return FormatConvert::convertToFrame(&record);
    });
  } catch (const std::exception&) {
    log()->avError(QStringLiteral("KVRZgRtc onRemoteVideoFrameRawData error"));
  }
}

// Empty because init asks for raw picture buffers, not encoded ones.
void KVRZgRtc::onRemoteVideoFrameEncodedData(const unsigned char*, unsigned int, ZegoVideoEncodedFrameParam,
                                             unsigned long long, const std::string&) {}

void KVRZgRtc::onCapturedAudioData(const unsigned char* data, unsigned int dataLength, ZegoAudioFrameParam param) {
  // A block without channels cannot be split into samples, so it is dropped before a record is
  // made. Captured audio also depends on micOpen, whereas playback below needs only the room.
  if (param.channel == 0 || !m_state.micOpen()) return;
  m_mic.deliver(*this, makePcmRecord(data, int(dataLength), param.sampleRate, param.channel));
}

void KVRZgRtc::onPlaybackAudioData(const unsigned char* data, unsigned int dataLength, ZegoAudioFrameParam param) {
  if (param.channel == 0 || !m_state.inRoom) return;
  m_speaker.deliver(*this, makePcmRecord(data, int(dataLength), param.sampleRate, param.channel));
}

// Empty because the mask in init does not request mixed audio.
void KVRZgRtc::onMixedAudioData(const unsigned char*, unsigned int, ZegoAudioFrameParam) {}

void KVRZgRtc::onMediaPlayerStateUpdate(IZegoMediaPlayer*, ZegoMediaPlayerState state, int) {
  if (state == ZEGO_MEDIA_PLAYER_STATE_PLAY_ENDED) m_mediaProgress.clear();
}

void KVRZgRtc::onMediaPlayerPlayingProgress(IZegoMediaPlayer* mediaPlayer, uint64_t millisecond) {
  const unsigned long long total = mediaPlayer ? mediaPlayer->getTotalDuration() : 0;
  // Both values are cut to whole seconds: a total of 125000 ms at position 61500 ms becomes "125"
  // and "61". Without a player the total is "0".
  m_mediaProgress = QStringList{QString::number(total / 1000), QString::number(millisecond / 1000)};
}

void KVRZgRtc::SetMicCallback(AudioReceiver receiver) { m_mic.setReceiver(receiver); }

void KVRZgRtc::SetSpeakerCallback(AudioReceiver receiver) { m_speaker.setReceiver(receiver); }

// Tries the user id as a stream id, which works because each client of this kind publishes under
// its user id. Update types other than add and delete are ignored.
void KVRZgRtc::onRoomUserUpdate(std::string, ZegoUpdateType updateType, std::vector<ZegoUser> userList) {
  for (const ZegoUser& user : userList) {
    if (updateType == ZEGO_UPDATE_TYPE_ADD)
      setUserVideoAvailable(user.userID.c_str(), true);
    else if (updateType == ZEGO_UPDATE_TYPE_DELETE)
      setUserVideoAvailable(user.userID.c_str(), false);
  }
}

void KVRZgRtc::onRoomStreamUpdate(std::string, ZegoUpdateType updateType, std::vector<ZegoStream> streamList) {
  for (const ZegoStream& stream : streamList) {
    if (updateType == ZEGO_UPDATE_TYPE_ADD)
      setUserVideoAvailable(stream.streamID.c_str(), true);
    else if (updateType == ZEGO_UPDATE_TYPE_DELETE)
      setUserVideoAvailable(stream.streamID.c_str(), false);
  }
}

// The only place that announces a user's video as available. States other than open and disable
// leave the last announcement standing.
void KVRZgRtc::onRemoteCameraStateUpdate(std::string streamID, ZegoRemoteDeviceState state) {
  if (state == ZEGO_REMOTE_DEVICE_STATE_OPEN)
    emit userVideoAvailable(QString::fromStdString(streamID), true);
  else if (state == ZEGO_REMOTE_DEVICE_STATE_DISABLE)
    emit userVideoAvailable(QString::fromStdString(streamID), false);
}

void KVRZgRtc::onPublisherQualityUpdate(std::string streamID, ZegoPublishStreamQuality quality) {
  // Compares with the own id so that rtcStats carries only the round trip of the published stream.
  if (streamID == m_userId) emit rtcStats(static_cast<int>(quality.rtt));
}

void KVRZgRtc::onPlayerQualityUpdate(std::string streamID, ZegoPlayStreamQuality quality) {
  // Only streams of others are played; the local stream never is.
  if (streamID != m_userId) emit remoteAudioStats(static_cast<int>(quality.rtt));
}

// Takes a stream id under the name userId. Removal is announced even without an engine, so a tile
// cannot keep showing a user who has left.
void KVRZgRtc::setUserVideoAvailable(const char* userId, bool on) {
  const QString id = QString::fromUtf8(userId);
  if (on) {
    log()->avInfo(QStringLiteral("zego 拉取远端视频 %1,%2").arg(id).arg(1));
    if (m_engine) m_engine->startPlayingStream(userId, nullptr);
  } else {
    log()->avInfo(QStringLiteral("zego 停止拉取远端视频 %1,%2").arg(id).arg(0));
    if (m_engine) m_engine->stopPlayingStream(userId);
  }
  // A stream in the room is not yet a picture (its user may have no camera): the tile keeps the
  // avatar until the camera state says open, as with the other kits.
  if (!on) emit userVideoAvailable(id, false);
}
