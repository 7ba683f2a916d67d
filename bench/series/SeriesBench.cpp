// Classes in a row through one provider in one process, as a teacher's client runs them all day,
// against a local room server and the test peer. Per class: enter, the peer's picture and tone
// arrive (tone at the playback tap and at the PulseAudio speaker), the peer gets ours, leave.
// Prints per kit: silent classes (no peer sound at the speaker or at the tap), leaves over 2 s,
// the longest leave, and resident memory after class 10 and after the last.
//
//   bench_series [--classes N] [kit ...]     kits: zego agora trtc ilive (default: all), N 200
//
// Several kits run one after the other, each in a process of its own.
#include <malloc.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QAbstractVideoSurface>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QVideoFrame>

#include <gtest/gtest.h>

#include "AVFrameWrapper.h"
#include "AgoraAdapter.h"
#include "BCQmlRenderView.h"
#include "DirHelper.h"
#include "ILiveAdapter.h"
#include "JanusServer.h"
#include "PulseAudioServer.h"
#include "TRtcAdapter.h"
#include "TestEnv.h"
#include "TestSources.h"
#include "ZegoAdapter.h"
#include "rtcpeer/Goertzel.h"

extern "C" {
#include <libavutil/frame.h>
}

// The test main's part of the test support: this program's HOME.
namespace kvr::test {
namespace {
QString g_home;
}
QString home() { return g_home; }
}  // namespace kvr::test

namespace {
using kvr::test::waitFor;

// SIGINT or SIGTERM: the run ends after the class in hand, with its figures.
volatile std::sig_atomic_t g_stop = 0;
void onStopSignal(int) { g_stop = 1; }

constexpr int kPeerToneHz = 440;
constexpr int kOwnToneHz = 1000;  // the providers' generated microphone
constexpr int kSpeakerRate = 48000;
constexpr int kLeaveBoundMs = 2000;
constexpr int kClassWaitMs = 15000;  // for everything to arrive after the join
constexpr int kHearMs = 1000;        // listened to after the first sound
constexpr int kFrozenMs = 60000;     // a leave not back by then ends the run

// The last half second of the playback tap (16 kHz mono), kept by the plain-function receiver.
struct Tap {
  std::mutex lock;
  std::vector<int16_t> tail;
  void add(QSharedPointer<AVFrameWrapper> w) {
    const AVFrame* f = w->frame();
    if (!f || f->format != AV_SAMPLE_FMT_S16 || f->ch_layout.nb_channels != 1) return;
    const auto* s = reinterpret_cast<const int16_t*>(f->data[0]);
    std::lock_guard<std::mutex> g(lock);
    tail.insert(tail.end(), s, s + f->nb_samples);
    if (tail.size() > 8000) tail.erase(tail.begin(), tail.end() - 8000);
  }
  bool hears(double hz) {
    std::lock_guard<std::mutex> g(lock);
    return tail.size() >= 8000 && kvr::test::tonePower(tail.data(), int(tail.size()), 1, 0, 16000, hz) > 0.5;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock);
    tail.clear();
  }
};
Tap& tap() {
  static Tap t;
  return t;
}
void tapReceiver(QSharedPointer<AVFrameWrapper> f) { tap().add(f); }
void noReceiver(QSharedPointer<AVFrameWrapper>) {}

class CountingSurface : public QAbstractVideoSurface {
 public:
  QList<QVideoFrame::PixelFormat> supportedPixelFormats(QAbstractVideoBuffer::HandleType) const override {
    return {QVideoFrame::Format_YUV420P};
  }
  bool present(const QVideoFrame&) override {
    ++count;
    return true;
  }
  std::atomic<int> count{0};
};

// joined() and leavingChannel() of any provider, by name.
class Signals : public QObject {
  Q_OBJECT
 public:
  explicit Signals(QObject* provider) {
    connect(provider, SIGNAL(joined()), this, SLOT(onJoined()));
    connect(provider, SIGNAL(leavingChannel()), this, SLOT(onLeft()));
  }
  int joined = 0;
  int left = 0;
 public slots:
  void onJoined() { ++joined; }
  void onLeft() { ++left; }
};

double residentMiB() {
  const QByteArray status = kvr::test::readFile(QStringLiteral("/proc/self/status"));
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(QString::fromLatin1(status));
  return m.hasMatch() ? m.captured(1).toDouble() / 1024 : 0;
}
double heapMiB() { return mallinfo2().uordblks / 1048576.0; }

std::unique_ptr<rtctest::ProviderAdapter> adapterFor(const QString& kit) {
  if (kit == QLatin1String("zego")) return std::make_unique<rtctest::ZegoAdapter>();
  if (kit == QLatin1String("agora")) return std::make_unique<rtctest::AgoraAdapter>();
  if (kit == QLatin1String("trtc")) return std::make_unique<rtctest::TRtcAdapter>();
  if (kit == QLatin1String("ilive")) return std::make_unique<rtctest::ILiveAdapter>();
  return nullptr;
}

// Pictures of ours the peer got from line `from` on: the growth of its count for one remote id
// (an id may be new in each class, and a count starts again when its member comes back).
int peerFrames(const QStringList& lines, int from) {
  static const QRegularExpression re(QStringLiteral("^frames (\\S+) (\\d+)"));
  QMap<QString, QPair<int, int>> seen;  // first and last count per id
  int best = 0;
  for (int i = qMax(from, 0); i < lines.size(); ++i) {
    const QRegularExpressionMatch m = re.match(lines[i]);
    if (!m.hasMatch()) continue;
    const int count = m.captured(2).toInt();
    auto it = seen.find(m.captured(1));
    if (it == seen.end()) it = seen.insert(m.captured(1), qMakePair(count, count));
    if (count < it->second) it->first = 0;  // the peer counts afresh for a member who came back
    it->second = count;
    best = qMax(best, it->second - it->first);
  }
  return best;
}
bool peerHears(const QStringList& lines, int from, int hz) {
  static const QRegularExpression re(QStringLiteral("^tone (\\d+) "));
  for (int i = qMax(from, 0); i < lines.size(); ++i) {
    const QRegularExpressionMatch m = re.match(lines[i]);
    if (m.hasMatch() && std::abs(m.captured(1).toInt() - hz) <= 20) return true;
  }
  return false;
}

struct Summary {
  QString kit;
  int classes = 0;
  int noJoin = 0, silentSpeaker = 0, silentTap = 0, silent = 0, noPicture = 0, peerNoPicture = 0, peerDeaf = 0;
  int hung = 0;
  qint64 longestLeaveMs = 0;
  std::vector<double> shares;  // speaker share after the first sound, per class with sound
  double rss10 = 0, rssLast = 0, heap10 = 0, heapLast = 0;

  void print() const {
    std::vector<double> s = shares;
    std::sort(s.begin(), s.end());
    const double median = s.empty() ? 0 : s[s.size() / 2], low = s.empty() ? 0 : s.front();
    std::printf(
        "%s: %d classes: silent %d (speaker %d, tap %d), hung leaves %d, longest leave %lld ms; "
        "speaker tone after first sound median %.1f %% min %.1f %%; no join %d, no picture %d, peer no picture %d, "
        "peer deaf %d; resident %.1f MiB after class 10, %.1f MiB after class %d (growth %.1f MiB); heap in use "
        "%.1f -> %.1f MiB\n",
        qPrintable(kit), classes, silent, silentSpeaker, silentTap, hung, static_cast<long long>(longestLeaveMs),
        100 * median, 100 * low, noJoin, noPicture, peerNoPicture, peerDeaf, rss10, rssLast, classes, rssLast - rss10,
        heap10, heapLast);
    std::fflush(stdout);
  }
};

int runKit(const QString& kitName, int classes) {
  auto kit = adapterFor(kitName);
  if (!kit) {
    std::fprintf(stderr, "unknown kit %s\n", qPrintable(kitName));
    return 2;
  }
  kvr::test::JanusServer janus;
  if (!janus.start()) {
    std::fprintf(stderr, "janus did not start\n%s\n", qPrintable(janus.logText()));
    return 1;
  }
  kvr::test::PulseAudioServer pulse;
  pulse.setSampleRate(kSpeakerRate);
  pulse.addSink(QStringLiteral("speaker"));
  pulse.addMicrophone(QStringLiteral("mic"), kOwnToneHz);
  QString error;
  if (!pulse.start(&error)) {
    std::fprintf(stderr, "pulseaudio: %s\n", qPrintable(error));
    return 1;
  }
  kvr::test::writeFile(DirHelper::getInstance()->getAppData() + "/deployment.ini",
                       "[Rtc]\nServerUrl=" + janus.url().toString().toUtf8() + "\n" + kit->deploymentSettings());

  // The engine's own speaker device, the PulseAudio sink; picture and tone generated.
  rtckit::TestSources sources;
  sources.picture = true;
  sources.toneHz = kOwnToneHz;
  sources.tag = 3;
  sources.silentSpeaker = false;
  rtckit::setTestSources(sources);
  kit->kitTestSources = false;
  kit->create();
  kit->setReceivers(noReceiver, tapReceiver);
  Signals sig(kit->provider());
  kit->init();
  if (!kit->isInit()) {
    std::fprintf(stderr, "%s: no engine\n", qPrintable(kitName));
    return 1;
  }
  const QString room = QStringLiteral("series");
  kvr::test::RtcPeerProcess::Options o;
  o.server = janus.url();
  o.kit = kit->kit();
  o.room = kit->room(room);
  o.user = QStringLiteral("student");
  o.toneHz = kPeerToneHz;
  kvr::test::RtcPeerProcess peer(o);
  if (!peer.start() || !peer.waitForLine(QRegularExpression("^joined "), 30000).hasMatch()) {
    std::fprintf(stderr, "the peer did not join\n");
    return 1;
  }
  const QString peerId = kit->remoteId(QStringLiteral("student"));
  // iLive opens only a camera the machine lists, and here there is none: no picture of ours.
  const bool sendsPicture = kitName != QLatin1String("ilive");

  Summary sum;
  sum.kit = kitName;
  // A leave that never comes back freezes the main thread: the run ends from here.
  std::atomic<qint64> leavingSince{0};
  std::atomic<bool> done{false};
  QElapsedTimer clock;
  clock.start();
  std::thread watchdog([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const qint64 since = leavingSince.load();
      if (since && clock.elapsed() - since > kFrozenMs) {
        // The class in hand counts, with its leave.
        ++sum.classes;
        std::printf("%s: class %d: leave not back after %d s: frozen\n", qPrintable(kitName), sum.classes,
                    kFrozenMs / 1000);
        ++sum.hung;
        sum.longestLeaveMs = qMax<qint64>(sum.longestLeaveMs, clock.elapsed() - since);
        sum.rssLast = residentMiB();
        sum.heapLast = heapMiB();
        sum.print();
        std::fflush(stdout);
        ::kill(pid_t(peer.pid()), SIGKILL);  // the room server and the sound server die with us
        ::_exit(3);
      }
    }
  });

  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
  for (int n = 1; n <= classes && !g_stop; ++n) {
    tap().clear();
    auto surface = std::make_unique<CountingSurface>();
    auto view = std::make_unique<BCQmlRenderView>();
    view->setSize(QSizeF(320, 240));
    view->setVideoSurface(surface.get());
    kit->setRemoteVideo(peerId, view.get());
    auto rec = pulse.record(QStringLiteral("speaker.monitor"), kSpeakerRate);
    const int mark = peer.lines().size();
    const int joinedBefore = sig.joined, leftBefore = sig.left;

    QElapsedTimer t;
    t.start();
    kit->init();
    kit->enter(room, QStringLiteral("teacher"));
    const bool joined = waitFor([&] { return sig.joined > joinedBefore; }, 20000);
    const qint64 joinMs = t.elapsed();
    bool tapHeard = false, picture = false, peerPicture = false, heardByPeer = false;
    kvr::test::ToneTrack track;
    int firstSound = -1;
    QElapsedTimer wait;
    wait.start();
    if (joined) {
      // Everything arrives, then a second more of the speaker.
      waitFor(
          [&] {
            tapHeard = tapHeard || tap().hears(kPeerToneHz);
            picture = surface->count >= 5;
            const QStringList lines = peer.lines();
            peerPicture = peerFrames(lines, mark) >= 5;
            heardByPeer = heardByPeer || peerHears(lines, mark, kOwnToneHz);
            if (firstSound < 0) {
              track = kvr::test::toneTrack(rec->take(), kSpeakerRate, kPeerToneHz);
              firstSound = track.firstSound();
              if (firstSound >= 0) wait.restart();
            }
            return tapHeard && picture && (peerPicture || !sendsPicture) && heardByPeer && firstSound >= 0 &&
                   wait.elapsed() >= kHearMs;
          },
          kClassWaitMs);
      track = kvr::test::toneTrack(rec->take(), kSpeakerRate, kPeerToneHz);
    }
    rec->stop();
    const bool speakerHeard = track.firstSound() >= 0;

    t.restart();
    leavingSince = clock.elapsed();
    kit->setRemoteVideo(peerId, static_cast<QQuickItem*>(nullptr));
    kit->leave();
    const bool left = waitFor([&] { return sig.left > leftBefore; }, kLeaveBoundMs);
    const qint64 leaveMs = t.elapsed();
    leavingSince = 0;
    view.reset();
    surface.reset();

    ++sum.classes;
    sum.noJoin += !joined;
    sum.silentSpeaker += !speakerHeard;
    sum.silentTap += !tapHeard;
    sum.silent += !speakerHeard || !tapHeard;
    sum.noPicture += joined && !picture;
    sum.peerNoPicture += joined && sendsPicture && !peerPicture;
    sum.peerDeaf += joined && !heardByPeer;
    const bool hung = !left || leaveMs > kLeaveBoundMs;
    sum.hung += hung;
    sum.longestLeaveMs = qMax(sum.longestLeaveMs, leaveMs);
    if (speakerHeard) sum.shares.push_back(track.shareAfterFirstSound());
    std::printf(
        "%s class %d: join %lld ms%s, tap %d, speaker %d (%.1f %% of %d ms, longest gap %d ms), picture %d, "
        "peer picture %d, peer hears %d, leave %lld ms%s\n",
        qPrintable(kitName), n, static_cast<long long>(joinMs), joined ? "" : " (no join)", tapHeard, speakerHeard,
        100 * track.shareAfterFirstSound(), (track.frames() - qMax(track.firstSound(), 0)) * track.frameMs,
        track.longestGapMs(), picture, peerPicture, heardByPeer, static_cast<long long>(leaveMs), hung ? " HUNG" : "");
    std::fflush(stdout);
    // The peer sees us gone before the next class, as in a day of classes.
    waitFor([] { return false; }, 300);
    if (n == 10) {
      sum.rss10 = residentMiB();
      sum.heap10 = heapMiB();
    }
  }
  sum.rssLast = residentMiB();
  sum.heapLast = heapMiB();
  done = true;
  watchdog.join();
  kit->release();
  peer.command(QStringLiteral("quit"));
  std::printf("\n");
  sum.print();
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  QStringList kits;
  int classes = 200;
  for (int i = 1; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if ((a == QLatin1String("--classes") || a == QLatin1String("-n")) && i + 1 < argc)
      classes = QString::fromLocal8Bit(argv[++i]).toInt();
    else if (a.startsWith(QLatin1String("--classes=")))
      classes = a.mid(10).toInt();
    else if (!a.startsWith(QLatin1Char('-')))
      kits << a.split(QLatin1Char(','), Qt::SkipEmptyParts);
    else {
      std::fprintf(stderr, "usage: %s [--classes N] [zego|agora|trtc|ilive ...]\n", argv[0]);
      return 2;
    }
  }
  if (kits.isEmpty()) kits = QStringList{"zego", "agora", "trtc", "ilive"};
  if (classes < 1) classes = 1;

  if (kits.size() > 1) {
    // One process per kit: its memory figures are its own, and a frozen leave ends only that run.
    int rc = 0;
    for (const QString& kit : kits) {
      QProcess child;
      child.setProcessChannelMode(QProcess::ForwardedChannels);
      child.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--classes"), QString::number(classes), kit});
      child.waitForFinished(-1);
      if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) rc = 1;
    }
    return rc;
  }

  // A HOME of its own: the data root, logs and settings never touch the user's.
  QTemporaryDir home(QDir::tempPath() + QStringLiteral("/kvr-series-XXXXXX"));
  if (!home.isValid()) return 2;
  kvr::test::g_home = home.path();
  const QByteArray h = home.path().toLocal8Bit();
  qputenv("HOME", h);
  qputenv("XDG_CONFIG_HOME", h + "/.config");
  qputenv("XDG_DATA_HOME", h + "/.local/share");
  qputenv("XDG_CACHE_HOME", h + "/.cache");
  QDir().mkpath(home.path() + QStringLiteral("/runtime"));
  QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", h + "/runtime");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");

  QGuiApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("tessarin"));
  QCoreApplication::setApplicationName(QStringLiteral("kelvorin"));
  return runKit(kits.first(), classes);
}

#include "SeriesBench.moc"
