/*
 * Implements the TRTC calls on top of one shared rtckit engine, which a single process-wide Cloud
 * object owns and builds only when a call first needs it. Calls from the app turn into engine
 * calls; engine events come back on the main thread and become delegate callbacks, while raw video
 * and audio arrive on engine threads and go straight to the render and audio delegates. A
 * reader-writer lock guards what both sides touch. Settings such as the cloud config, encoder
 * parameters and volume interval are read when the object or its engine is built, so they have to
 * be given before that.
 */
#include "TRTCCloud.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSize>
#include <QTimer>
#include <QUrl>

#include "RtcEngine.h"
#include "TestSources.h"

namespace trtc {
namespace {

std::mutex g_configLock;
TRTCCloudConfig g_config;
// Guards the three log settings below, which writeLog reads on whatever thread a log line comes
// from. Holding it during the file write also keeps lines from mixing.
std::mutex g_logLock;
TRTCLogLevel g_logLevel = TRTCLogLevelInfo;
std::string g_logDir;
TRTCLogDelegate* g_logDelegate = nullptr;

QString toQ(const std::string& s) { return QString::fromStdString(s); }

// Any resolution other than the two listed falls back to 640x480.
QSize resolutionSize(TRTCVideoResolution r) {
  switch (r) {
    case TRTCVideoResolution_320_240: return {320, 240};
    case TRTCVideoResolution_480_360: return {480, 360};
    default: return {640, 480};
  }
}

// Lines go to the day's file in the log folder and to the log delegate.
void writeLog(bool warning, const QString& line) {
  // The pointer is copied under the lock but called after it is released: g_logLock is not
  // recursive, so an onLog that changed a log setting would otherwise block on itself.
  TRTCLogDelegate* delegate = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_logLock);
    // The level filter applies to the file and the delegate alike.
    if ((warning ? TRTCLogLevelWarn : TRTCLogLevelInfo) < g_logLevel) return;
    delegate = g_logDelegate;
    if (!g_logDir.empty()) {
      // The file is opened and closed for each line, so the name moves to the new day by itself at
      // midnight. If opening fails the line is missing from the file, but the delegate still gets
      // it.
      QFile f(toQ(g_logDir) + QStringLiteral("/trtc_") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
              QStringLiteral(".log"));
      if (f.open(QIODevice::Append | QIODevice::Text))
        f.write((QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz ")) +
                 (warning ? QStringLiteral("W ") : QStringLiteral("I ")) + line + '\n')
                    .toUtf8());
    }
  }
  if (delegate) delegate->onLog(line.toStdString(), warning ? TRTCLogLevelWarn : TRTCLogLevelInfo, "TRTC");
}

class Cloud : public TRTCCloud, public ::rtckit::EngineEvents, public ::rtckit::MediaTaps {
 public:
  explicit Cloud(const TRTCCloudConfig& config) : m_config(config) {
    m_enterTimer.setSingleShot(true);
    QObject::connect(&m_enterTimer, &QTimer::timeout, [this] { enterFailed(QStringLiteral("no room server")); });
  }
  // Taps and events are detached and the engine destroyed here, not by member order: m_viewLock
  // and the delegate maps are declared after m_rtc and would be gone first, while an engine thread
  // could still be inside a tap using them.
  ~Cloud() override {
    m_enterTimer.stop();
    if (m_rtc) {
      m_rtc->setTaps(nullptr);
      m_rtc->setEvents(nullptr);
      m_rtc.reset();
    }
  }

  void setDelegate(TRTCCloudDelegate* delegate) override { m_delegate = delegate; }

  void enterRoom(const TRTCParams& params, TRTCAppScene) override {
    if (params.sdkAppId == 0 || params.userSig.empty() || params.userId.empty() || params.roomId == 0) {
      // Posted to the event loop so that the delegate is not called from inside enterRoom.
      // m_entering is left untouched, which matters to the test in enterFailed.
      QTimer::singleShot(0, &m_enterTimer, [this] { enterFailed(QStringLiteral("invalid room parameters")); });
      return;
    }
    m_entering = true;
    m_enteredAtMs = QDateTime::currentMSecsSinceEpoch();
    // A timeout of zero or less becomes 1 ms. onJoined, enterFailed and exitRoom each stop the
    // timer.
    m_enterTimer.start(qMax(1, m_config.enterTimeoutMs));
    // rtc() builds the engine if needed, which is why the next line can use m_rtc directly.
    rtc()->setPublishing(true);
    m_rtc->joinRoom(QString::number(params.roomId), toQ(params.userId));
  }

  void exitRoom() override {
    // Cleared first so that a join completing after this call is ignored by onJoined.
    m_entering = false;
    m_enterTimer.stop();
    {
      std::unique_lock<std::shared_mutex> lock(m_viewLock);
      // Only the wanted views are forgotten. The render delegates stay registered, so the next
      // room needs startRemoteView again but not setRemoteVideoRenderDelegate.
      m_views.clear();
    }
    if (m_rtc && m_rtc->connectionState() != ::rtckit::ConnectionState::Disconnected) {
      // Set before leaveRoom because onLeft reports nothing without it.
      m_exitPending = true;
      m_rtc->leaveRoom();  // onLeft follows
    } else {
      // With no connection there is no onLeft to wait for, so the exit is reported from the event
      // loop instead.
      QTimer::singleShot(0, &m_enterTimer, [this] {
        if (m_delegate) m_delegate->onExitRoom(0);
      });
    }
  }

  // Only stored here: rtc() reads it while building the engine.
  void setVideoEncoderParam(const TRTCVideoEncParam& param) override { m_enc = param; }
  void setNetworkQosParam(const TRTCNetworkQosParam&) override {}  // the engine keeps its frame rate
  void setLocalViewMirror(bool) override {}  // frames are handed over unmirrored in any case
  void setAudioFrameDelegate(TRTCAudioFrameDelegate* delegate) override {
    // The audio taps hold this lock shared while they call the delegate, so once the setter
    // returns the old delegate is no longer in use. For the same reason it must not be called from
    // inside an audio callback.
    std::unique_lock<std::shared_mutex> lock(m_viewLock);
    m_audioDelegate = delegate;
  }
  void enableAudioVolumeEvaluation(uint32_t intervalMs) override {
    // 0 stays 0 and other values are raised to at least 100 ms: 50 becomes 100, 300 stays 300.
    m_volumeIntervalMs = intervalMs == 0 ? 0 : int(qMax<uint32_t>(100, intervalMs));
  }
  int setLocalVideoRenderDelegate(TRTCVideoRenderDelegate* delegate, TRTCVideoPixelFormat format,
                                  TRTCVideoBufferType) override {
    // A refused format leaves the previous delegate in place. Null is accepted with any format, so
    // clearing always works.
    if (delegate && format != TRTCVideoPixelFormat_I420) return -1;
    std::unique_lock<std::shared_mutex> lock(m_viewLock);
    m_localRender = delegate;
    return 0;
  }
  int setRemoteVideoRenderDelegate(const std::string& userId, TRTCVideoRenderDelegate* delegate,
                                   TRTCVideoPixelFormat format, TRTCVideoBufferType) override {
    if (delegate && format != TRTCVideoPixelFormat_I420) return -1;
    std::unique_lock<std::shared_mutex> lock(m_viewLock);
    if (delegate)
      m_remoteRender[userId] = delegate;
    else
      m_remoteRender.erase(userId);
    return 0;
  }
  void startRemoteView(const std::string& userId, void*) override {
    std::unique_lock<std::shared_mutex> lock(m_viewLock);
    m_views.insert(userId);
  }
  void stopRemoteView(const std::string& userId) override {
    std::unique_lock<std::shared_mutex> lock(m_viewLock);
    m_views.erase(userId);
  }

  void startLocalPreview(void*) override {
    {
      std::unique_lock<std::shared_mutex> lock(m_viewLock);  // the local tap reads it under the lock
      // The lock is released before applyVideo, so the engine is never called with it held and a
      // tap waiting for the lock cannot stall that call.
      m_preview = true;
    }
    applyVideo();
  }
  void stopLocalPreview() override {
    {
      std::unique_lock<std::shared_mutex> lock(m_viewLock);
      m_preview = false;
    }
    applyVideo();
  }
  void muteLocalVideo(bool mute) override {
    m_videoMuted = mute;
    applyVideo();
  }
  void startLocalAudio() override {
    m_audioOn = true;
    applyAudio();
  }
  void stopLocalAudio() override {
    m_audioOn = false;
    applyAudio();
  }
  void muteLocalAudio(bool mute) override {
    m_audioMuted = mute;
    applyAudio();
  }
  void muteAllRemoteAudio(bool mute) override { rtc()->muteAllRemoteAudio(mute); }

  int setCurrentCameraDevice(const std::string& id) override { return rtc()->setCamera(toQ(id)) ? 0 : -1; }
  int setCurrentMicDevice(const std::string& id) override { return rtc()->setMicrophone(toQ(id)) ? 0 : -1; }
  int setCurrentSpeakerDevice(const std::string& id) override { return rtc()->setSpeaker(toQ(id)) ? 0 : -1; }
  void setCurrentSpeakerDeviceVolume(uint32_t volume) override {
    // Capped while still unsigned, so a huge value becomes 100 instead of turning negative in the
    // cast.
    rtc()->setPlaybackVolume(int(qMin<uint32_t>(volume, 100)));
  }

  void playBGM(const std::string& path, TRTCBGMBegin begin, TRTCBGMProgress progress,
               TRTCBGMComplete complete) override {
    // Callbacks and path are stored before the load, since the player events that follow read
    // them.
    m_bgmBegin = std::move(begin);
    m_bgmProgress = std::move(progress);
    m_bgmComplete = std::move(complete);
    m_bgmPath = path;
    ::rtckit::Engine* e = rtc();
    e->setMediaProgressInterval(200);
    if (!e->mediaLoad(toQ(path))) {
      // The posted call carries its own copy, so a later playBGM that replaces m_bgmBegin cannot
      // redirect this failure to the new file's block.
      auto begin2 = m_bgmBegin;
      m_bgmPath.clear();
      if (begin2) QTimer::singleShot(0, &m_enterTimer, [begin2] { begin2(-1); });
      return;
    }
    e->mediaStart();
  }
  void stopBGM() override {
    // The music calls from here on test m_rtc instead of calling rtc(): without an engine nothing
    // is playing, and none should be built just to stop it.
    if (m_rtc) m_rtc->mediaStop();
    m_bgmPath.clear();
  }
  void pauseBGM() override {
    if (m_rtc) m_rtc->mediaPause();
  }
  void resumeBGM() override {
    if (m_rtc) m_rtc->mediaResume();
  }
  uint32_t getBGMDuration(const std::string& path) override {
    // An empty path means the current file. Any other path than the loaded one gives 0, as does an
    // unknown (negative) duration.
    if (!m_rtc || (!path.empty() && path != m_bgmPath)) return 0;
    return uint32_t(qMax<int64_t>(0, m_rtc->mediaDurationMs()));
  }
  int setBGMPosition(uint32_t pos) override {
    if (!m_rtc) return -1;
    m_rtc->mediaSeek(pos);
    return 0;
  }

  // --- rtckit::EngineEvents (main thread)
  void onJoined(const QString&, const QString&) override {
    if (!m_entering) return;
    m_entering = false;
    m_enterTimer.stop();
    // Success is reported as the milliseconds the join took. The floor of 1 keeps it positive when
    // the join is instant or the system clock was set back meanwhile.
    if (m_delegate) m_delegate->onEnterRoom(long(qMax<qint64>(1, QDateTime::currentMSecsSinceEpoch() - m_enteredAtMs)));
  }
  void onJoinFailed(int, const QString& reason) override { enterFailed(reason); }
  void onLeft() override {
    // Only a leave asked for by exitRoom is reported, and only once.
    if (!m_exitPending) return;
    m_exitPending = false;
    if (m_delegate) m_delegate->onExitRoom(0);
  }
  void onRemoteVideoState(const QString& userId, bool available) override {
    if (m_delegate) m_delegate->onUserVideoAvailable(userId.toStdString(), available);
  }
  void onRemoteUserLeft(const QString& userId) override {
    // A user who comes back needs a new startRemoteView; the render delegate registered for them
    // is kept.
    std::unique_lock<std::shared_mutex> lock(m_viewLock);
    m_views.erase(userId.toStdString());
  }
  void onVolumes(const QVector<::rtckit::UserVolume>& volumes) override {
    if (!m_delegate) return;
    std::vector<TRTCVolumeInfo> list;
    uint32_t total = 0;
    for (const auto& v : volumes) {
      list.push_back({v.userId.toStdString(), uint32_t(qBound(0, v.volume, 100))});
      // The total is the loudest single volume, not a sum: 30 and 70 give 70.
      total = qMax(total, list.back().volume);
    }
    m_delegate->onUserVoiceVolume(list, total);
  }
  void onStats(const ::rtckit::EngineStats& stats) override {
    if (!m_delegate) return;
    TRTCStatistics s;
    s.rtt = uint32_t(qMax(0, stats.rttMs));
    m_delegate->onStatistics(s);
  }
  void onMediaPlayerState(::rtckit::MediaPlayerState state, int error) override {
    if (state == ::rtckit::MediaPlayerState::Playing && m_bgmBegin) {
      // Taken out of the member before the call, so Playing after a pause does not report a second
      // begin, and a playBGM made from inside the block can store a new one that nothing
      // overwrites. The explicit null is needed because a moved-from std::function has no defined
      // content.
      auto begin = std::move(m_bgmBegin);
      m_bgmBegin = nullptr;
      begin(0);
    } else if (state == ::rtckit::MediaPlayerState::Ended || state == ::rtckit::MediaPlayerState::Failed) {
      // Cleared before the block runs: the block may start the next file, whose path would
      // otherwise be wiped.
      m_bgmPath.clear();
      // Runs on a copy, since a playBGM inside the block replaces m_bgmComplete while it executes.
      // A failure with error 0 is passed on as -1, so 0 always means played to the end.
      if (auto complete = m_bgmComplete) complete(state == ::rtckit::MediaPlayerState::Ended ? 0 : (error ? error : -1));
    }
  }
  void onMediaPlayerProgress(int64_t positionMs) override {
    if (m_bgmProgress && m_rtc) m_bgmProgress(long(positionMs), long(m_rtc->mediaDurationMs()));
  }

  // --- rtckit::MediaTaps (engine threads)
  void onLocalVideo(const ::rtckit::I420Frame& frame) override {
    // Held shared through the callback, so the delegate cannot be swapped out while it is
    // rendering.
    std::shared_lock<std::shared_mutex> lock(m_viewLock);
    if (!m_localRender || !m_preview) return;
    Packed p(frame);
    // Local frames carry an empty user id.
    m_localRender->onRenderVideoFrame(p.frame, std::string(), TRTCVideoStreamTypeBig);
  }
  void onRemoteVideo(const QString& userId, const ::rtckit::I420Frame& frame) override {
    const std::string id = userId.toStdString();
    std::shared_lock<std::shared_mutex> lock(m_viewLock);
    // A picture is delivered only if the view was started and a render delegate is registered; the
    // two may be set in either order.
    if (!m_views.count(id)) return;
    auto it = m_remoteRender.find(id);
    if (it == m_remoteRender.end()) return;
    Packed p(frame);
    it->second->onRenderVideoFrame(p.frame, id, TRTCVideoStreamTypeBig);
  }
  void onCapturedAudio(const ::rtckit::PcmFrame& f) override {
    std::shared_lock<std::shared_mutex> lock(m_viewLock);
    if (m_audioDelegate) m_audioDelegate->onCapturedAudioFrame(audio(f));
  }
  void onPlaybackAudio(const ::rtckit::PcmFrame& f) override {
    std::shared_lock<std::shared_mutex> lock(m_viewLock);
    if (m_audioDelegate) m_audioDelegate->onMixedPlayAudioFrame(audio(f));
  }

 private:
  // Copies a frame whose rows may be padded into one contiguous I420 buffer: Y, then the two
  // chroma planes. frame points into data, so it is valid only as long as this object, which the
  // taps keep for a single callback.
  struct Packed {
    explicit Packed(const ::rtckit::I420Frame& f) {
      // Chroma sizes round up for odd pictures: 5x3 has 3x2 chroma planes, so the buffer is 15 + 2
      // * 6 = 27 bytes.
      const int cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
      data.resize(size_t(f.width * f.height + 2 * cw * ch));
      uint8_t* out = data.data();
      for (int r = 0; r < f.height; ++r, out += f.width) std::memcpy(out, f.data[0] + r * f.stride[0], size_t(f.width));
      for (int plane = 1; plane < 3; ++plane)
        for (int r = 0; r < ch; ++r, out += cw) std::memcpy(out, f.data[plane] + r * f.stride[plane], size_t(cw));
      frame.data = data.data();
      frame.length = uint32_t(data.size());
      frame.width = uint32_t(f.width);
      frame.height = uint32_t(f.height);
      frame.timestamp = uint64_t(f.timestampUs / 1000);
    }
    TRTCVideoFrame frame;
    std::vector<uint8_t> data;
  };

  // Wraps the engine's samples without copying, so the result is valid only during the tap call.
  // The length is in bytes, two per sample: 960 mono samples give 1920.
  static TRTCAudioFrame audio(const ::rtckit::PcmFrame& f) {
    TRTCAudioFrame a;
    a.data = reinterpret_cast<const uint8_t*>(f.samples);
    a.length = uint32_t(f.samplesPerChannel * f.channels * 2);
    a.sampleRate = uint32_t(f.sampleRate);
    a.channels = uint32_t(f.channels);
    return a;
  }

  void enterFailed(const QString& reason) {
    // Remembered before it is reset, because it decides below whether the app hears of the
    // failure.
    const bool wasEntering = m_entering;
    m_entering = false;
    m_enterTimer.stop();
    writeLog(true, QStringLiteral("enter room failed: %1").arg(reason));
    if (!m_delegate) return;
    // A failure that ends a pending entry is always reported. One without a pending entry, such as
    // invalid parameters, is reported only while not in a room; otherwise it is just logged, so
    // the app does not take its current room for lost.
    if (wasEntering || !m_rtc || !m_rtc->inRoom()) {
      m_delegate->onError(ERR_ROOM_ENTER_FAIL, reason.toStdString(), nullptr);
      m_delegate->onEnterRoom(ERR_ROOM_ENTER_FAIL);
    }
  }

  ::rtckit::Engine* rtc() {
    if (!m_rtc) {
      ::rtckit::EngineConfig c;
      c.kit = QStringLiteral("trtc");
      c.serverUrl = QUrl(toQ(m_config.roomServer));
      c.captureTap = {48000, 1, 960};  // 20 ms, as the kit hands it
      c.playbackTap = {48000, 1, 960};
      c.autoSubscribe = true;  // remote audio plays at once; pictures wait for startRemoteView
      c.volumeIntervalMs = m_volumeIntervalMs;
      c.statsIntervalMs = 2000;
      const QSize size = resolutionSize(m_enc.videoResolution);
      c.videoWidth = size.width();
      c.videoHeight = size.height();
      c.videoFps = m_enc.videoFps;
      c.videoBitrateKbps = m_enc.videoBitrate;
      c.logPrefix = QStringLiteral("TRTC");
      // Copied into the lambda so that logging does not reach into this object. The sink gets
      // every line, while writeLog applies the log level.
      auto sink = m_config.logSink;
      c.logSink = [sink](bool warning, const QString& line) {
        writeLog(warning, line);
        if (sink) sink(warning, line.toStdString());
      };
      m_rtc = std::make_unique<::rtckit::Engine>(c);
      // The test sources go in before applyVideo and applyAudio below can switch any capture on.
      if (m_config.testSources) {
        ::rtckit::TestSources sources;
        sources.picture = true;
        sources.toneHz = m_config.testToneHz;
        sources.tag = static_cast<uint8_t>(m_config.testTag);
        ::rtckit::setTestSources(m_rtc.get(), sources);
      }
      m_rtc->setEvents(this);
      m_rtc->setTaps(this);
      // The preview, mute and audio calls only set flags while there is no engine; these two calls
      // bring the new engine up to date with them.
      applyVideo();
      applyAudio();
    }
    return m_rtc.get();
  }

  // The camera runs while the preview or the sent video wants it.
  void applyVideo() {
    if (m_rtc) m_rtc->enableLocalVideo(m_preview || !m_videoMuted);
  }
  void applyAudio() {
    // Start and mute are independent: a mute given before startLocalAudio still holds after it.
    if (m_rtc) m_rtc->enableLocalAudio(m_audioOn && !m_audioMuted);
  }

  TRTCCloudConfig m_config;
  TRTCCloudDelegate* m_delegate = nullptr;
  std::unique_ptr<::rtckit::Engine> m_rtc;
  TRTCVideoEncParam m_enc;
  int m_volumeIntervalMs = 0;
  bool m_preview = false;  // written under m_viewLock: the local tap reads it on an engine thread
  bool m_videoMuted = false;
  bool m_audioOn = false;
  bool m_audioMuted = false;
  bool m_entering = false;
  bool m_exitPending = false;
  qint64 m_enteredAtMs = 0;
  // Also the context object of the posted calls above: when it is destroyed with the Cloud, Qt
  // drops those still queued, so none runs on a dead object.
  QTimer m_enterTimer;

  std::string m_bgmPath;
  TRTCBGMBegin m_bgmBegin;
  TRTCBGMProgress m_bgmProgress;
  TRTCBGMComplete m_bgmComplete;

  // Guards the four members below and m_preview. The taps take it shared on engine threads; calls
  // that change the state take it exclusively.
  std::shared_mutex m_viewLock;
  TRTCVideoRenderDelegate* m_localRender = nullptr;
  std::map<std::string, TRTCVideoRenderDelegate*> m_remoteRender;
  std::set<std::string> m_views;
  TRTCAudioFrameDelegate* m_audioDelegate = nullptr;
};

std::mutex g_cloudLock;
Cloud* g_cloud = nullptr;

}  // namespace

// The config is copied when the instance is created, so a change reaches only an instance created
// afterwards.
void TRTCCloud::setCloudConfig(const TRTCCloudConfig& config) {
  std::lock_guard<std::mutex> lock(g_configLock);
  g_config = config;
}

TRTCCloud* TRTCCloud::sharedInstance() {
  std::lock_guard<std::mutex> lock(g_cloudLock);
  if (!g_cloud) {
    // Taken inside g_cloudLock; keep this order wherever both are needed, or two threads could
    // deadlock.
    std::lock_guard<std::mutex> configLock(g_configLock);
    g_cloud = new Cloud(g_config);
  }
  return g_cloud;
}

// Pointers handed out by sharedInstance are invalid after this. The next sharedInstance creates a
// fresh object from the config set at that time. Calling it with no instance does nothing.
void TRTCCloud::destroySharedIntance() {
  std::lock_guard<std::mutex> lock(g_cloudLock);
  delete g_cloud;
  g_cloud = nullptr;
}

std::string TRTCCloud::getSDKVersion() { return "kelvorin-rtckit 1.0"; }

void TRTCCloud::setLogLevel(TRTCLogLevel level) {
  std::lock_guard<std::mutex> lock(g_logLock);
  g_logLevel = level;
}

void TRTCCloud::setLogCompressEnabled(bool) {}  // logs are written plain

void TRTCCloud::setLogDirPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_logLock);
  g_logDir = path;
  // Created here because opening a QFile does not create missing folders. An empty path turns the
  // log file off and leaves the delegate working.
  if (!path.empty()) QDir().mkpath(toQ(path));
}

void TRTCCloud::setLogDelegate(TRTCLogDelegate* delegate) {
  std::lock_guard<std::mutex> lock(g_logLock);
  g_logDelegate = delegate;
}

}  // namespace trtc
