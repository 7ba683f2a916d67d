/*
 * Puts the kit's channel calls on top of one rtckit engine and turns that engine's events and
 * media back into delegate and observer calls. Settings are stored until the first call that needs
 * the engine builds it through rtc(); the audio formats, encoder settings and volume interval are
 * read only at that point. Events arrive on the main thread and drive the join, leave and failure
 * state. Taps arrive on engine threads and meet the rest only at the observer lock. One instance
 * serves the whole process, from sharedEngineWithAppId() until destroy().
 */
#include "AgoraRtcEngineKit.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <vector>

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include "RtcEngine.h"
#include "TestSources.h"

namespace agora {
namespace rtc {

const AgoraVideoDimension AgoraVideoDimension320x240{320, 240};

namespace {

std::mutex g_configLock;
// Copied into the engine when it is created, so a later setEngineConfig() shows only after
// destroy() and a new sharedEngineWithAppId().
AgoraEngineConfig g_config;

QString toQ(const std::string& s) { return QString::fromStdString(s); }

// Engine user ids are texts; the channel's are numbers.
unsigned int uidOf(const QString& id) {
  // "42" stays 42. A text, a number too large for 32 bits, or "0" goes through the hash instead,
  // so the result is never 0.
  bool ok = false;
  const uint n = id.toUInt(&ok);
  if (ok && n != 0) return n;
  return AgoraRtcEngineKit::uidForUserAccount(id.toStdString());
}

class AgoraEngine;

class MediaEngine : public media::IMediaEngine {
 public:
  explicit MediaEngine(AgoraEngine* engine) : m_engine(engine) {}
  int registerVideoFrameObserver(media::IVideoFrameObserver* observer) override;
  int registerAudioFrameObserver(media::IAudioFrameObserver* observer) override;
  void release() override {}  // lives as long as the engine

 private:
  AgoraEngine* m_engine;
};

class AgoraEngine : public AgoraRtcEngineKit, public IRtcEngine, public ::rtckit::EngineEvents,
                    public ::rtckit::MediaTaps {
 public:
  explicit AgoraEngine(const AgoraEngineConfig& config) : m_config(config), m_media(this) {
    m_record.sampleRate = 48000;
    m_record.channels = 1;
    // 480 samples at 48 kHz make 10 ms per callback.
    m_record.samplesPerCall = 480;
    m_playback = m_record;
    m_failTimer.setSingleShot(true);
    QObject::connect(&m_failTimer, &QTimer::timeout, [this] { connectionFailed(); });
  }

  ~AgoraEngine() override {
    m_failTimer.stop();
    // The engine has to end here and not in the member destructors: the log lock, log file name
    // and observer lock are declared after m_rtc and would be destroyed before it, while engine
    // threads may still log through them. Taps and events are detached first so that leaving the
    // room calls nothing on an object being torn down.
    if (m_rtc) {
      m_rtc->setTaps(nullptr);  // waits for a running tap to return
      m_rtc->setEvents(nullptr);
      m_rtc.reset();
    }
  }

  // --- AgoraRtcEngineKit
  void setDelegate(AgoraRtcEngineDelegate* delegate) override { m_delegate = delegate; }
  int setLogFile(const std::string& filePath) override {
    std::lock_guard<std::mutex> lock(m_logLock);
    m_logFile = toQ(filePath);
    return 0;
  }
  int setLogFilter(unsigned int filter) override {
    m_logFilter = filter;
    return 0;
  }
  int setVideoEncoderConfiguration(const AgoraVideoEncoderConfiguration& config) override {
    if (config.dimensions.width <= 0 || config.dimensions.height <= 0 || config.frameRate <= 0) return -2;
    m_video = config;
    return 0;
  }
  int enableAudioVolumeIndication(int interval, int, bool) override {
    // The kit takes 0 or less as off and at least 10 ms otherwise.
    m_volumeIntervalMs = interval <= 0 ? 0 : qMax(10, interval);
    return 0;
  }
  // Video on as on a new engine, the local camera included: every channel entry calls this,
  // after the last leave switched the camera off.
  int enableVideo() override {
    m_videoModule = true;
    m_localVideo = true;
    applyVideo();
    return 0;
  }
  int disableVideo() override {
    // m_localVideo keeps its value: the camera runs only while both flags are true.
    m_videoModule = false;
    applyVideo();
    return 0;
  }
  // The cast picks the IRtcEngine base, whose address differs from that of the kit base. The void
  // pointer loses the type, so a caller must cast it back to exactly IRtcEngine*.
  void* getNativeHandle() override { return static_cast<IRtcEngine*>(this); }
  int setPlaybackAudioFrameParametersWithSampleRate(int sampleRate, int channel, AgoraAudioRawFrameOperationMode,
                                                    int samplesPerCall) override {
    if (sampleRate <= 0 || channel <= 0 || channel > 2 || samplesPerCall <= 0) return -2;
    if (m_rtc) return -7;  // the format is fixed once the engine runs
    m_playback = {sampleRate, channel, samplesPerCall};
    return 0;
  }
  int setRecordingAudioFrameParametersWithSampleRate(int sampleRate, int channel, AgoraAudioRawFrameOperationMode,
                                                     int samplesPerCall) override {
    if (sampleRate <= 0 || channel <= 0 || channel > 2 || samplesPerCall <= 0) return -2;
    if (m_rtc) return -7;
    m_record = {sampleRate, channel, samplesPerCall};
    return 0;
  }

  // Returning 0 means only that the join has started; onJoined() or onJoinFailed() brings the
  // result. The token is not used. m_inChannel is set before joinRoom() because
  // onConnectionState() drops every state while it is false, and the failure timer is started from
  // there.
  int joinChannelByToken(const std::string&, const std::string& channelId, const std::string&, unsigned int uid,
                         AgoraJoinSuccess joinSuccess) override {
    if (channelId.empty()) return -2;
    ::rtckit::Engine* e = rtc();
    if (uid == 0) uid = freeUid();
    m_uid = uid;
    m_channel = channelId;
    m_joinSuccess = std::move(joinSuccess);
    m_inChannel = true;
    m_joinedAtMs = QDateTime::currentMSecsSinceEpoch();
    e->setPublishing(true);
    e->joinRoom(toQ(channelId), QString::number(uid));
    return 0;
  }

  int leaveChannel(AgoraLeaveCompletion block) override {
    // Stopped and cleared first, so neither a late failure nor a late join success is reported for
    // a channel the caller has already left.
    m_failTimer.stop();
    m_joinSuccess = nullptr;
    AgoraChannelStats stats;
    stats.duration = m_inChannel ? int((QDateTime::currentMSecsSinceEpoch() - m_joinedAtMs) / 1000) : 0;
    // Asks for the connection state rather than for a joined room, so an attempt still under way
    // is left as well. The completion is queued before leaveRoom(), and onLeft() runs it with the
    // duration measured now: 12900 ms in the channel is reported as 12 s.
    const bool engineWasIn = m_rtc && m_rtc->connectionState() != ::rtckit::ConnectionState::Disconnected;
    m_inChannel = false;
    if (engineWasIn) {
      if (block) m_leaveBlocks.push_back([block, stats] { block(stats); });
      m_rtc->leaveRoom();  // onLeft follows
    } else if (block) {
      // Nothing to leave: the completion still comes, never inside the call.
      QTimer::singleShot(0, &m_failTimer, [block, stats] { block(stats); });
    }
    return 0;
  }

  // Choosing a device goes through rtc(), so doing it before the first join already builds the
  // engine and fixes the audio formats.
  int setDevice(AgoraMediaDeviceType type, const std::string& deviceId) override {
    bool ok = false;
    switch (type) {
      case AgoraMediaDeviceTypeAudioPlayout: ok = rtc()->setSpeaker(toQ(deviceId)); break;
      case AgoraMediaDeviceTypeAudioRecording: ok = rtc()->setMicrophone(toQ(deviceId)); break;
      case AgoraMediaDeviceTypeVideoCapture: ok = rtc()->setCamera(toQ(deviceId)); break;
      default: return -2;
    }
    return ok ? 0 : -2;
  }
  int setDeviceVolume(AgoraMediaDeviceType type, int volume) override {
    if (type != AgoraMediaDeviceTypeAudioPlayout) return -2;
    rtc()->setPlaybackVolume(qBound(0, volume, 100));
    return 0;
  }
  int enableLocalVideo(bool enabled) override {
    m_localVideo = enabled;
    applyVideo();
    return 0;
  }
  int enableLocalAudio(bool enabled) override {
    m_localAudio = enabled;
    applyAudio();
    return 0;
  }
  // Here nothing is captured while muted: the engine has one switch for both.
  int muteLocalAudioStream(bool mute) override {
    m_audioStreamMuted = mute;
    applyAudio();
    return 0;
  }
  int muteAllRemoteAudioStreams(bool mute) override {
    rtc()->muteAllRemoteAudio(mute);
    return 0;
  }

  // The file is always heard locally and sent with the microphone: loopback and replace are
  // not distinguished by the engine.
  int startAudioMixing(const std::string& filePath, bool, bool, int) override {
    // rtc() has created the engine by the next line, so m_rtc is used there without a check.
    if (!rtc()->mediaLoad(toQ(filePath))) return -2;
    m_rtc->mediaStart();
    return 0;
  }
  int stopAudioMixing() override {
    if (m_rtc) m_rtc->mediaStop();
    return 0;
  }
  int pauseAudioMixing() override {
    if (m_rtc) m_rtc->mediaPause();
    return 0;
  }
  int resumeAudioMixing() override {
    if (m_rtc) m_rtc->mediaResume();
    return 0;
  }
  // The kit's int cannot say "unknown": no engine, an unknown duration and a negative value all
  // become 0.
  int getAudioMixingDuration() override { return m_rtc ? int(qMax<int64_t>(0, m_rtc->mediaDurationMs())) : 0; }
  int getAudioMixingCurrentPosition() override {
    return m_rtc ? int(qMax<int64_t>(0, m_rtc->mediaPositionMs())) : 0;
  }
  int setAudioMixingPosition(int pos) override {
    if (m_rtc) m_rtc->mediaSeek(qMax(0, pos));
    return 0;
  }

  // --- IRtcEngine
  int queryInterface(INTERFACE_ID_TYPE iid, void** inter) override {
    if (!inter || iid != AGORA_IID_MEDIA_ENGINE) return -2;
    *inter = static_cast<media::IMediaEngine*>(&m_media);
    return 0;
  }

  void setVideoObserver(media::IVideoFrameObserver* o) {
    // The exclusive lock waits for callbacks in progress, which hold the lock shared. Once this
    // returns the previous observer is no longer called and may be deleted. It must not be called
    // from inside an observer callback, which would wait for itself.
    std::unique_lock<std::shared_mutex> lock(m_observerLock);
    m_videoObserver = o;
  }
  void setAudioObserver(media::IAudioFrameObserver* o) {
    std::unique_lock<std::shared_mutex> lock(m_observerLock);
    m_audioObserver = o;
  }

  // --- rtckit::EngineEvents (main thread)
  void onJoined(const QString& roomId, const QString&) override {
    // Moved out before the call, so the callback may join or leave again without destroying the
    // function it is running in, and a second onJoined() does not report the same join twice. The
    // explicit reset is needed because a moved-from std::function has no specified content.
    auto done = std::move(m_joinSuccess);
    m_joinSuccess = nullptr;
    if (done) done(roomId.toStdString(), m_uid, int(QDateTime::currentMSecsSinceEpoch() - m_joinedAtMs));
  }
  void onJoinFailed(int code, const QString& reason) override {
    log(QStringLiteral("join failed: %1 %2").arg(code).arg(reason), true);
    if (m_delegate) m_delegate->didOccurError(this, 17);  // the kit's "join refused"
  }
  void onLeft() override {
    // The list is taken over before it is run: a completion that calls leaveChannel() appends to
    // the member, not to the vector being walked.
    auto blocks = std::move(m_leaveBlocks);
    m_leaveBlocks.clear();
    for (auto& b : blocks) b();
  }
  void onConnectionState(::rtckit::ConnectionState state) override {
    using S = ::rtckit::ConnectionState;
    // After leaveChannel() or connectionFailed() the engine still reports its way down; the
    // delegate must not hear of that.
    if (!m_inChannel) return;
    if (state == S::Connecting || state == S::Reconnecting) {
      // Started once per outage and not restarted when the state moves between Connecting and
      // Reconnecting, so the limit covers the whole outage. With failAfterMs at 20000, Connecting
      // at 0 s and Reconnecting at 15 s still fail at 20 s.
      if (!m_failTimer.isActive()) m_failTimer.start(qMax(1, m_config.failAfterMs));
    } else {
      m_failTimer.stop();
    }
    // connectionFailed() tells the delegate itself, so the general report below is skipped. That
    // report casts the state directly and relies on both enums using the same numbers.
    if (state == S::Failed) return connectionFailed();
    if (m_delegate)
      m_delegate->connectionChangedToState(this, AgoraConnectionStateType(int(state)),
                                           state == S::Connected ? AgoraConnectionChangedJoinSuccess
                                                                 : AgoraConnectionChangedInterrupted);
  }
  void onRemoteUserJoined(const QString& userId) override {
    if (m_delegate) m_delegate->didJoinedOfUid(this, uidOf(userId), 0);
  }
  void onRemoteUserLeft(const QString& userId) override {
    if (m_delegate) m_delegate->didOfflineOfUid(this, uidOf(userId), 0);
  }
  void onRemoteVideoState(const QString& userId, bool available) override {
    // Decoding (2) or stopped (0), reason: remote unmuted (6) or muted (5).
    if (m_delegate) m_delegate->remoteVideoStateChangedOfUid(this, uidOf(userId), available ? 2 : 0,
                                                            available ? 6 : 5, 0);
  }
  void onVolumes(const QVector<::rtckit::UserVolume>& volumes) override {
    if (!m_delegate) return;
    std::vector<AgoraRtcAudioVolumeInfo> speakers;
    int total = 0;
    for (const auto& v : volumes) {
      AgoraRtcAudioVolumeInfo info;
      info.uid = v.userId.isEmpty() ? 0 : uidOf(v.userId);
      info.volume = agoraVolumeFromPercent(v.volume);
      // The total is the loudest speaker, not a sum: volumes of 40 and 90 give 90.
      total = qMax(total, int(info.volume));
      speakers.push_back(info);
    }
    m_delegate->reportAudioVolumeIndicationOfSpeakers(this, speakers, total);
  }
  void onStats(const ::rtckit::EngineStats& stats) override {
    if (!m_delegate) return;
    AgoraChannelStats s;
    s.duration = int((QDateTime::currentMSecsSinceEpoch() - m_joinedAtMs) / 1000);
    s.lastmileDelay = stats.rttMs;
    // One for the local user, who is not in the delay list: three remote entries give 4.
    s.userCount = int(stats.remoteAudioDelayMs.size()) + 1;
    m_delegate->reportRtcStats(this, s);
    for (const auto& r : stats.remoteAudioDelayMs) {
      AgoraRtcRemoteAudioStats a;
      a.uid = uidOf(r.first);
      a.networkTransportDelay = r.second;
      m_delegate->remoteAudioStats(this, a);
    }
  }

  // --- rtckit::MediaTaps (engine threads)
  void onLocalVideo(const ::rtckit::I420Frame& frame) override {
    // Held until the observer returns, which is what lets setVideoObserver() wait for it; being
    // shared, it lets the video and audio taps run side by side. The picture is lent for the call
    // only, so an observer that keeps it must copy it.
    std::shared_lock<std::shared_mutex> lock(m_observerLock);
    if (!m_videoObserver) return;
    Picture p(frame);
    m_videoObserver->onCaptureVideoFrame(p.frame);
  }
  void onRemoteVideo(const QString& userId, const ::rtckit::I420Frame& frame) override {
    std::shared_lock<std::shared_mutex> lock(m_observerLock);
    if (!m_videoObserver) return;
    Picture p(frame);
    m_videoObserver->onRenderVideoFrame(uidOf(userId), p.frame);
  }
  void onCapturedAudio(const ::rtckit::PcmFrame& frame) override {
    std::shared_lock<std::shared_mutex> lock(m_observerLock);
    if (!m_audioObserver) return;
    media::AudioFrame f = audioFrame(frame);
    m_audioObserver->onRecordAudioFrame(f);
  }
  void onPlaybackAudio(const ::rtckit::PcmFrame& frame) override {
    std::shared_lock<std::shared_mutex> lock(m_observerLock);
    if (!m_audioObserver) return;
    media::AudioFrame f = audioFrame(frame);
    m_audioObserver->onPlaybackAudioFrame(f);
  }

 private:
  // The kit's I420 has chroma rows of half the luma stride; the engine's may be padded
  // otherwise, and is then repacked.
  struct Picture {
    explicit Picture(const ::rtckit::I420Frame& f) {
      frame.width = f.width;
      frame.height = f.height;
      // 320x240 with strides 320/160/160 is passed on without copying. A width of 322 with strides
      // 324/164/164 fails the test, since 324 / 2 is 162, and is repacked with 322 for luma and
      // 161 for chroma.
      if (f.stride[1] == f.stride[2] && f.stride[1] == f.stride[0] / 2) {
        frame.yStride = f.stride[0];
        frame.uStride = f.stride[1];
        frame.vStride = f.stride[2];
        frame.yBuffer = const_cast<uint8_t*>(f.data[0]);
        frame.uBuffer = const_cast<uint8_t*>(f.data[1]);
        frame.vBuffer = const_cast<uint8_t*>(f.data[2]);
        return;
      }
      const int cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
      frame.uStride = frame.vStride = cw;
      // Twice the chroma width rather than the picture's width, so the half-stride rule holds for
      // odd sizes: 5 pixels give chroma rows of 3 and luma rows of 6, the last byte being padding.
      frame.yStride = 2 * cw;
      copy.resize(size_t(frame.yStride * f.height + 2 * cw * ch));
      uint8_t* y = copy.data();
      uint8_t* u = y + frame.yStride * f.height;
      uint8_t* v = u + cw * ch;
      for (int r = 0; r < f.height; ++r) std::memcpy(y + r * frame.yStride, f.data[0] + r * f.stride[0], size_t(f.width));
      for (int r = 0; r < ch; ++r) {
        std::memcpy(u + r * cw, f.data[1] + r * f.stride[1], size_t(cw));
        std::memcpy(v + r * cw, f.data[2] + r * f.stride[2], size_t(cw));
      }
      frame.yBuffer = y;
      frame.uBuffer = u;
      frame.vBuffer = v;
    }
    media::VideoFrame frame;
    // Backs frame's pointers when repacked. A copied Picture would still point into the original's
    // storage, so it is used only as a local for one callback.
    std::vector<uint8_t> copy;
  };

  static media::AudioFrame audioFrame(const ::rtckit::PcmFrame& p) {
    media::AudioFrame f;
    f.samples = p.samplesPerChannel;
    f.bytesPerSample = 2;
    f.channels = p.channels;
    f.samplesPerSec = p.sampleRate;
    f.buffer = const_cast<int16_t*>(p.samples);
    return f;
  }

  ::rtckit::Engine* rtc() {
    // Runs once per AgoraEngine; later calls return the same engine, and nothing below is read
    // again.
    if (!m_rtc) {
      ::rtckit::EngineConfig c;
      c.kit = QStringLiteral("agora");
      c.serverUrl = QUrl(toQ(m_config.roomServer));
      c.captureTap = m_record;
      c.playbackTap = m_playback;
      c.autoSubscribe = true;
      c.volumeIntervalMs = m_volumeIntervalMs;
      c.statsIntervalMs = 2000;
      c.videoWidth = m_video.dimensions.width;
      c.videoHeight = m_video.dimensions.height;
      c.videoFps = m_video.frameRate;
      // Standard bitrate for the size: about 0.2 bit per pixel and frame.
      c.videoBitrateKbps = m_video.bitrate > 0
                               ? m_video.bitrate
                               : qMax(100, m_video.dimensions.width * m_video.dimensions.height * m_video.frameRate / 5000);
      c.logPrefix = QStringLiteral("Agora");
      c.logSink = [this](bool warning, const QString& line) { log(line, warning); };
      m_rtc = std::make_unique<::rtckit::Engine>(c);
      // Has to happen between creating the engine and any join, and this is the one place that
      // precedes them all.
      if (m_config.testSources) {
        ::rtckit::TestSources sources;
        sources.picture = true;
        sources.toneHz = m_config.testToneHz;
        sources.tag = static_cast<uint8_t>(m_config.testTag);
        ::rtckit::setTestSources(m_rtc.get(), sources);
      }
      m_rtc->setEvents(this);
      m_rtc->setTaps(this);
      // Switches flipped before the engine existed are only stored in the flags; this hands them
      // over.
      applyVideo();
      applyAudio();
    }
    return m_rtc.get();
  }

  void applyVideo() {
    if (m_rtc) m_rtc->enableLocalVideo(m_videoModule && m_localVideo);
  }
  // Two independent switches: with the stream muted, enableLocalAudio(true) still captures nothing
  // until the mute is lifted.
  void applyAudio() {
    if (m_rtc) m_rtc->enableLocalAudio(m_localAudio && !m_audioStreamMuted);
  }

  // A uid nobody in the room uses.
  unsigned int freeUid() {
    QSet<unsigned int> taken;
    if (m_rtc)
      for (const QString& id : m_rtc->remoteUsers()) taken.insert(uidOf(id));
    static std::mt19937 random{std::random_device{}()};
    // Starts at 1 because 0 asks joinChannelByToken() for a free uid and marks the local user in
    // onVolumes(). Taken ids are compared as numbers, since a text id occupies the uid it hashes
    // to.
    std::uniform_int_distribution<unsigned int> pick(1u, 0xffffffffu);
    unsigned int uid = 0;
    do uid = pick(random);
    while (taken.contains(uid));
    return uid;
  }

  // The room server stayed out of reach: the engine stops trying.
  void connectionFailed() {
    // Reached from the timer and from the engine's own Failed state; the flag lets only the first
    // of them act. It is cleared before the delegate is called, so the delegate may join again
    // from there, and Failed is the last state it hears of this attempt.
    if (!m_inChannel) return;
    log(QStringLiteral("connection failed: room server unreachable"), true);
    if (m_rtc) m_rtc->leaveRoom();
    m_inChannel = false;
    if (m_delegate) m_delegate->connectionChangedToState(this, AgoraConnectionStateFailed, AgoraConnectionChangedInterrupted);
  }

  // Engine lines go to the kit's log file (any thread) and to the configured sink.
  void log(const QString& line, bool warning) {
    // The filter governs the file only, and warnings pass it regardless. Other lines need every
    // bit of the info mask, not just one of them.
    if (warning || (m_logFilter.load() & AgoraLogFilterInfo) == AgoraLogFilterInfo) {
      std::lock_guard<std::mutex> lock(m_logLock);
      if (!m_logFile.isEmpty()) {
        // Opened anew for each line, so a new setLogFile() path takes effect with the next one.
        QFile f(m_logFile);
        if (f.open(QIODevice::Append | QIODevice::Text))
          f.write((QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz ")) +
                   (warning ? QStringLiteral("W ") : QStringLiteral("I ")) + line + '\n')
                      .toUtf8());
      }
    }
    // Called after the lock is released and on whichever thread logged, so the sink must cope with
    // concurrent calls.
    if (auto sink = m_config.logSink)
      sink(warning, line.toStdString());
    else if (warning)
      qWarning("%s", qPrintable(line));
    else
      qInfo("%s", qPrintable(line));
  }

  AgoraEngineConfig m_config;
  MediaEngine m_media;
  AgoraRtcEngineDelegate* m_delegate = nullptr;
  std::unique_ptr<::rtckit::Engine> m_rtc;
  ::rtckit::AudioFormat m_record;
  ::rtckit::AudioFormat m_playback;
  // A bitrate of 0 lets rtc() work one out: 640 * 360 * 15 / 5000 gives 691 kbit/s.
  AgoraVideoEncoderConfiguration m_video{AgoraVideoDimension{640, 360}, 15, 0, AgoraDegradationMaintainQuality};
  int m_volumeIntervalMs = 0;
  bool m_videoModule = false;
  bool m_localVideo = true;
  bool m_localAudio = true;
  bool m_audioStreamMuted = false;

  unsigned int m_uid = 0;
  std::string m_channel;
  bool m_inChannel = false;
  qint64 m_joinedAtMs = 0;
  AgoraJoinSuccess m_joinSuccess;
  // Filled by leaveChannel() and emptied by onLeft(), so several leaves before one onLeft() all
  // get their completion.
  std::vector<std::function<void()>> m_leaveBlocks;
  QTimer m_failTimer;

  std::mutex m_logLock;
  QString m_logFile;
  std::atomic<unsigned int> m_logFilter{AgoraLogFilterInfo};

  std::shared_mutex m_observerLock;
  media::IVideoFrameObserver* m_videoObserver = nullptr;
  media::IAudioFrameObserver* m_audioObserver = nullptr;
};

int MediaEngine::registerVideoFrameObserver(media::IVideoFrameObserver* observer) {
  m_engine->setVideoObserver(observer);
  return 0;
}

int MediaEngine::registerAudioFrameObserver(media::IAudioFrameObserver* observer) {
  m_engine->setAudioObserver(observer);
  return 0;
}

std::mutex g_engineLock;
AgoraEngine* g_engine = nullptr;

}  // namespace

void AgoraRtcEngineKit::setEngineConfig(const AgoraEngineConfig& config) {
  std::lock_guard<std::mutex> lock(g_configLock);
  g_config = config;
}

AgoraRtcEngineKit* AgoraRtcEngineKit::sharedEngineWithAppId(const std::string& appId,
                                                            AgoraRtcEngineDelegate* delegate) {
  std::lock_guard<std::mutex> lock(g_engineLock);
  // The app id and room server are checked only when an engine is created. A later call returns
  // the existing engine whatever id it passes and just replaces the delegate. A failed check
  // creates nothing, so the caller can correct the configuration and try again.
  if (!g_engine) {
    static const QRegularExpression shape(QStringLiteral("^[0-9a-f]{32}$"));
    AgoraEngineConfig config;
    {
      std::lock_guard<std::mutex> configLock(g_configLock);
      config = g_config;
    }
    if (!shape.match(toQ(appId)).hasMatch() || config.roomServer.empty() || !QUrl(toQ(config.roomServer)).isValid())
      return nullptr;
    g_engine = new AgoraEngine(config);
  }
  g_engine->setDelegate(delegate);
  return g_engine;
}

// Waits for running tap callbacks, so it must not be called from an observer. Pointers obtained
// from sharedEngineWithAppId(), getNativeHandle() or queryInterface() are dead afterwards; without
// an engine it does nothing.
void AgoraRtcEngineKit::destroy() {
  std::lock_guard<std::mutex> lock(g_engineLock);
  delete g_engine;
  g_engine = nullptr;
}

unsigned int AgoraRtcEngineKit::uidForUserAccount(const std::string& account) {
  // FNV-1a: stable across processes, so every member sees the same number.
  uint32_t h = 2166136261u;
  // Read as unsigned: a signed char would sign-extend bytes above 127 and give non-ASCII accounts
  // another number.
  for (unsigned char c : account) {
    h ^= c;
    h *= 16777619u;
  }
  return h == 0 ? 1u : h;
}

}  // namespace rtc
}  // namespace agora
