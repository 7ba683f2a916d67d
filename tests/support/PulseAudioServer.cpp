/*
 * Runs a private pulseaudio daemon for tests and measures the sound that passes through it.
 * Devices are first queued as module arguments; start() then launches the daemon in a temporary
 * folder, points PULSE_SERVER of the whole test process at it and waits until it answers. Queries
 * run the pactl tool and parse its text, while recordings collect raw 16-bit mono samples from a
 * parec process. The free functions at the end turn such samples into a frame-by-frame record of
 * where a given tone is heard. stop() restores the environment and deletes the folder.
 */
#include "PulseAudioServer.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "ChildProcess.h"
#include "TestEnv.h"

namespace kvr::test {
namespace {
// Shared by the wait for the daemon and the settling of the microphone feeds, which get what is
// left of it.
constexpr int kStartTimeoutMs = 30000;

// A property list argument: the whole list in single quotes, the value in double quotes.
QString properties(const QString& key, const QString& description) {
  return QStringLiteral("'%1.description=\"%2\"'").arg(key, description);
}
}  // namespace

PulseAudioServer::PulseAudioServer() = default;

PulseAudioServer::~PulseAudioServer() { stop(); }

// Only queues the module: start() hands the list to the daemon, so a sink added while it runs has
// no effect until the next start. stop() leaves the list as it is, so a restart brings up the same
// devices.
void PulseAudioServer::addSink(const QString& name, const QString& description) {
  QString args = QStringLiteral("module-null-sink sink_name=%1").arg(name);
  if (!description.isEmpty())
    args += QStringLiteral(" sink_properties=") + properties(QStringLiteral("device"), description);
  m_modules << args;
}

void PulseAudioServer::addSineSource(const QString& name, int frequency, const QString& description) {
  QString args = QStringLiteral("module-sine-source source_name=%1 rate=48000 frequency=%2").arg(name).arg(frequency);
  if (!description.isEmpty())
    args += QStringLiteral(" source_properties=") + properties(QStringLiteral("device"), description);
  m_modules << args;
}

void PulseAudioServer::addMicrophone(const QString& name, int frequency) {
  // The loopback keeps the feed at a low latency: a null sink that nobody asks for one renders
  // up to 2 s ahead, and a capture opened on its monitor then waits that long for its first
  // samples (a real microphone starts at once).
  const QString feed = name + QStringLiteral("feed"), drain = name + QStringLiteral("drain");
  // The order matters, as modules load in turn and each refers to devices made by earlier ones.
  // For the name "mic", the sine plays into "micfeed", whose monitor is remapped to the source
  // "mic" and also looped into "micdrain".
  m_modules << QStringLiteral("module-null-sink sink_name=%1").arg(drain)
            << QStringLiteral("module-null-sink sink_name=%1 rate=48000 channels=1").arg(feed)
            << QStringLiteral("module-loopback source=%1.monitor sink=%2 latency_msec=40 "
                              "source_dont_move=true sink_dont_move=true")
                   .arg(feed, drain)
            << QStringLiteral("module-sine sink=%1 frequency=%2").arg(feed).arg(frequency)
            << QStringLiteral("module-remap-source source_name=%1 master=%2.monitor").arg(name, feed);
  m_feeds << feed;
}

bool PulseAudioServer::start(QString* error) {
  // The reason is built by the caller before stop() runs, which is why it can still quote the
  // daemon's log: stop() deletes the folder the log is in.
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    stop();
    return false;
  };
  if (m_pid) return true;
  const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
  if (program.isEmpty()) return fail(QStringLiteral("pulseaudio not installed"));
  m_dir = std::make_unique<QTemporaryDir>();
  if (!m_dir->isValid()) return fail(QStringLiteral("no temporary folder"));
  QDir(m_dir->path()).mkpath(QStringLiteral("home"));
  QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  if (!writeDaemonConfig()) return fail(QStringLiteral("daemon.conf not written"));

  ChildSpec server;
  server.program = program.toLocal8Bit();
  // With -n the daemon skips its default script and loads just the modules given by -L. Staying in
  // the foreground keeps the forked child's pid that of the daemon, and the idle time of -1 stops
  // it from quitting when no client is connected.
  server.args = {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
                 "-L", "module-native-protocol-unix auth-anonymous=1"};
  for (const QString& m : m_modules) server.args << "-L" << m.toUtf8();
  server.outputPath = m_dir->filePath(QStringLiteral("pulse.log")).toLocal8Bit();
  server.env = {{"HOME", m_dir->filePath(QStringLiteral("home")).toLocal8Bit()},
                {"XDG_CONFIG_HOME", m_dir->filePath(QStringLiteral("home/.config")).toLocal8Bit()},
                {"XDG_RUNTIME_DIR", m_dir->path().toLocal8Bit()}};
  server.unsetEnv = {"PULSE_SERVER"};
  m_pid = startChild(server);
  if (!m_pid) return fail(QStringLiteral("cannot fork"));

  // Saved before being overwritten, and set apart from the value because an unset variable and an
  // empty one read alike through qgetenv. stop() needs both to put the old state back.
  m_hadOldServer = qEnvironmentVariableIsSet("PULSE_SERVER");
  m_oldServer = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", serverAddress().toUtf8());

  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < kStartTimeoutMs) {
    if (childEnded(m_pid)) {
      return fail(QStringLiteral("pulseaudio exited: ") + QString::fromUtf8(readLog()));
    }
    // The socket file is checked first, which spares a pactl process per round while the daemon is
    // still coming up. The file alone is not enough: the info request shows that the server really
    // answers.
    if (QFileInfo::exists(m_dir->filePath(QStringLiteral("pulse/native"))) && pactl({QStringLiteral("info")})) {
      for (const QString& feed : m_feeds)
        if (!feedSettled(feed, kStartTimeoutMs - int(clock.elapsed())))
          return fail(QStringLiteral("microphone feed %1 did not settle").arg(feed));
      return true;
    }
    QThread::msleep(100);
  }
  return fail(QStringLiteral("pulseaudio did not answer"));
}

// The feed has rendered its start-up latency ahead (up to 2 s) before the loopback lowered it:
// restarted from now, it stays a few milliseconds ahead.
bool PulseAudioServer::feedSettled(const QString& sink, int timeoutMs) const {
  // Suspending and resuming makes the sink start rendering afresh. The results are not checked,
  // since the loop below judges by the latency reached.
  pactl({QStringLiteral("suspend-sink"), sink, QStringLiteral("1")});
  pactl({QStringLiteral("suspend-sink"), sink, QStringLiteral("0")});
  static const QRegularExpression latency(QStringLiteral("\\n\\s*Latency: (\\d+) usec"));
  QElapsedTimer clock;
  clock.start();
  // At least 3 s are granted even if the daemon used up the start budget: with 1000 ms left, the
  // wait is still 3000 ms.
  while (clock.elapsed() < qMax(timeoutMs, 3000)) {
    QString text;
    pactl({QStringLiteral("list"), QStringLiteral("sinks")}, &text);
    // The newline after the name keeps "micfeed" from matching "micfeed2". The search for the
    // latency begins at this point, so it finds this sink's line and not that of a sink listed
    // earlier. A value of 43000 usec passes, 1900000 does not.
    const int at = text.indexOf(QStringLiteral("Name: ") + sink + QLatin1Char('\n'));
    const QRegularExpressionMatch m = at < 0 ? QRegularExpressionMatch() : latency.match(text, at);
    if (m.hasMatch() && m.captured(1).toLongLong() < 100000) return true;
    QThread::msleep(50);
  }
  return false;
}

// The server reads $XDG_CONFIG_HOME/pulse/daemon.conf over the system's one.
bool PulseAudioServer::writeDaemonConfig() const {
  // Without a chosen rate no file is written and the daemon keeps its own defaults; this counts as
  // success.
  if (m_sampleRate <= 0) return true;
  // Default and alternate alike: a stream of another rate family cannot switch the device.
  const QByteArray text = QStringLiteral("default-sample-rate = %1\nalternate-sample-rate = %1\n")
                              .arg(m_sampleRate)
                              .toUtf8();
  return writeFile(m_dir->filePath(QStringLiteral("home/.config/pulse/daemon.conf")), text);
}

// The daemon is stopped before the folder goes, because its socket, log and home are inside.
// Afterwards readLog() and serverAddress() return empty values. Calling it again is harmless,
// which fail() and the destructor rely on.
void PulseAudioServer::stop() {
  if (m_pid) {
    stopChild(m_pid);
    if (m_hadOldServer)
      qputenv("PULSE_SERVER", m_oldServer);
    else
      qunsetenv("PULSE_SERVER");
  }
  m_dir.reset();
}

bool PulseAudioServer::running() const {
  if (!m_pid) return false;
  // Zeroed because waitid with WNOHANG also returns 0 when the child has not ended; si_pid staying
  // 0 is what tells the two cases apart.
  siginfo_t info{};
  // Looked at, not reaped: stop() still waits for it.
  return ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

QByteArray PulseAudioServer::readLog() const {
  return m_dir ? readFile(m_dir->filePath(QStringLiteral("pulse.log"))) : QByteArray();
}

QString PulseAudioServer::serverAddress() const {
  return m_dir ? QStringLiteral("unix:") + m_dir->filePath(QStringLiteral("pulse/native")) : QString();
}

// False on a failed start, a timeout, a crash or a non-zero exit code. The output is stored
// whenever the process finished, even with an error code, and left untouched otherwise.
bool PulseAudioServer::pactl(const QStringList& args, QString* out) const {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PULSE_SERVER"), serverAddress());
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));  // the lines read here are the untranslated ones
  p.setProcessEnvironment(env);
  p.start(QStringLiteral("pactl"), args);
  if (!p.waitForFinished(20000)) {
    p.kill();
    p.waitForFinished();
    return false;
  }
  if (out) *out = QString::fromUtf8(p.readAllStandardOutput());
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

int PulseAudioServer::loadModule(const QString& module, const QString& arguments) {
  QString out;
  QStringList args{QStringLiteral("load-module"), module};
  args << arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (!pactl(args, &out)) return -1;
  // Success prints the new module's index, such as "23", which unloadModule() takes. The flag
  // keeps unreadable output from passing as module 0.
  bool ok = false;
  const int index = out.trimmed().toInt(&ok);
  return ok ? index : -1;
}

bool PulseAudioServer::unloadModule(int index) {
  return pactl({QStringLiteral("unload-module"), QString::number(index)});
}

namespace {
// Short listings are tab-separated with the index first and the name second. A failed pactl call
// leaves the text empty and so gives an empty list.
QStringList secondColumn(const QString& listing) {
  QStringList names;
  for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList cols = line.split(QLatin1Char('\t'));
    if (cols.size() > 1) names << cols[1];
  }
  return names;
}
}  // namespace

QStringList PulseAudioServer::sinkNames() const {
  QString out;
  pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}, &out);
  return secondColumn(out);
}

QStringList PulseAudioServer::sourceNames() const {
  QString out;
  pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}, &out);
  return secondColumn(out);
}

bool PulseAudioServer::setDefaultSink(const QString& name) const {
  return pactl({QStringLiteral("set-default-sink"), name});
}

namespace {
// "s16le 2ch 48000Hz"
PulseAudioServer::SampleSpec parseSpec(const QString& text) {
  // Text that does not fit leaves the spec at its defaults.
  static const QRegularExpression re(QStringLiteral("^(\\S+) (\\d+)ch (\\d+)Hz"));
  PulseAudioServer::SampleSpec spec;
  const QRegularExpressionMatch m = re.match(text.trimmed());
  if (m.hasMatch()) {
    spec.format = m.captured(1);
    spec.channels = m.captured(2).toInt();
    spec.rate = m.captured(3).toInt();
  }
  return spec;
}

// The blocks of a long listing ("Sink #3", "Sink Input #12", ...), each as "key: value" lines
// with the properties' "key = "value"" lines among them.
struct Block {
  int index = -1;
  QMap<QString, QString> fields;
};
QList<Block> blocks(const QString& listing, const QString& kind) {
  QList<Block> out;
  // Takes both line forms: "Sink: 1" gives "Sink" and "1", while application.name = "parec" gives
  // the value without its quotes.
  static const QRegularExpression field(QStringLiteral("^\\s+([^:=]+?)(?:: | = \"?)(.*?)\"?$"));
  for (const QString& line : listing.split(QLatin1Char('\n'))) {
    // The " #" keeps kind "Sink" from matching "Sink Input #12". For kind "Sink Input", skipping
    // 10 + 2 characters leaves "12".
    if (line.startsWith(kind + QStringLiteral(" #"))) {
      out << Block{line.mid(kind.size() + 2).toInt(), {}};
      continue;
    }
    if (out.isEmpty()) continue;
    const QRegularExpressionMatch m = field.match(line);
    // The first value of a key wins, so a later property of the same name cannot replace the
    // block's own field.
    if (m.hasMatch() && !out.last().fields.contains(m.captured(1))) out.last().fields.insert(m.captured(1), m.captured(2));
  }
  return out;
}
}  // namespace

QList<PulseAudioServer::SinkInput> PulseAudioServer::sinkInputs() const {
  QString sinks, inputs;
  pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}, &sinks);
  // The long listing names an input's sink by index only, so the short one supplies the names.
  QMap<int, QString> sinkNames;
  for (const QString& line : sinks.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList cols = line.split(QLatin1Char('\t'));
    if (cols.size() > 1) sinkNames.insert(cols[0].toInt(), cols[1]);
  }
  QList<SinkInput> out;
  if (!pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}, &inputs)) return out;
  for (const Block& b : blocks(inputs, QStringLiteral("Sink Input"))) {
    SinkInput in;
    in.index = b.index;
    in.sink = sinkNames.value(b.fields.value(QStringLiteral("Sink")).toInt());
    in.spec = parseSpec(b.fields.value(QStringLiteral("Sample Specification")));
    in.application = b.fields.value(QStringLiteral("application.name"));
    in.processId = b.fields.value(QStringLiteral("application.process.id")).toLongLong();
    in.corked = b.fields.value(QStringLiteral("Corked")) == QLatin1String("yes");
    out << in;
  }
  return out;
}

PulseAudioServer::SampleSpec PulseAudioServer::sinkSpec(const QString& sink) const {
  QString text;
  if (!pactl({QStringLiteral("list"), QStringLiteral("sinks")}, &text)) return {};
  for (const Block& b : blocks(text, QStringLiteral("Sink")))
    if (b.fields.value(QStringLiteral("Name")) == sink)
      return parseSpec(b.fields.value(QStringLiteral("Sample Specification")));
  return {};
}

std::unique_ptr<PulseAudioServer::Recording> PulseAudioServer::record(const QString& source, int rate) const {
  std::unique_ptr<Recording> rec(new Recording);
  rec->process = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PULSE_SERVER"), serverAddress());
  rec->process->setProcessEnvironment(env);
  // Errors go to the test's own stderr, leaving stdout with nothing but samples.
  rec->process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  rec->process->start(QStringLiteral("parec"),
                      {QStringLiteral("-d"), source, QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                       QStringLiteral("--rate=%1").arg(rate), QStringLiteral("--channels=1"),
                       QStringLiteral("--latency-msec=20")});
  rec->process->waitForStarted(10000);
  return rec;
}

PulseAudioServer::Recording::~Recording() { stop(); }

// Counts everything collected since the recording began, not just new bytes. At 48000 Hz half a
// second is 48000 bytes. The short reads let the loop notice a recorder that has exited.
bool PulseAudioServer::Recording::waitBytes(qint64 bytes, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (data.size() < bytes && clock.elapsed() < timeoutMs && process &&
         process->state() == QProcess::Running) {
    process->waitForReadyRead(100);
    data += process->readAllStandardOutput();
  }
  return data.size() >= bytes;
}

// Does not clear the data: each call returns the recording from its beginning.
QByteArray PulseAudioServer::Recording::take() {
  if (process) data += process->readAllStandardOutput();
  return data;
}

void PulseAudioServer::Recording::stop() {
  if (!process) return;
  if (process->state() != QProcess::NotRunning) {
    process->terminate();
    if (!process->waitForFinished(5000)) {
      process->kill();
      process->waitForFinished(5000);
    }
  }
  // What is still buffered must be fetched before the process object is destroyed.
  data += process->readAllStandardOutput();
  process.reset();
}

double goertzelPower(const QByteArray& pcm, int rate, double frequency) {
  const int n = pcm.size() / 2;
  if (n == 0 || rate <= 0) return 0;
  const auto* s = reinterpret_cast<const qint16*>(pcm.constData());
  const double w = 2 * M_PI * frequency / rate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  // Goertzel recurrence: two state values suffice to get the power at one frequency, without a
  // full transform.
  for (int i = 0; i < n; ++i) {
    const double s0 = s[i] / 32768.0 + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // |X(f)|² of a sine of amplitude A over n samples is (A·n/2)²; scaled so A = 1 gives 0.5.
  return 2 * power / (double(n) * n);
}

double pcmRms(const QByteArray& pcm) {
  const int n = pcm.size() / 2;
  if (n == 0) return 0;
  const auto* s = reinterpret_cast<const qint16*>(pcm.constData());
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += (s[i] / 32768.0) * (s[i] / 32768.0);
  return std::sqrt(sum / n);
}
ToneTrack toneTrack(const QByteArray& pcm, int rate, double frequency, int frameMs, double minRms) {
  ToneTrack track;
  track.frameMs = frameMs;
  // Dividing before doubling keeps the size even, so no sample is split: 44100 Hz and 25 ms give
  // 1102 samples, 2204 bytes. A last partial frame is ignored.
  const int frameBytes = rate * frameMs / 1000 * 2;
  if (frameBytes <= 0) return track;
  for (int at = 0; at + frameBytes <= pcm.size(); at += frameBytes) {
    const QByteArray frame = QByteArray::fromRawData(pcm.constData() + at, frameBytes);
    // At least half the frame's energy must lie at the frequency. The minimum level matters too:
    // in pure silence both sides are 0 and the comparison alone would hold.
    const double rms = pcmRms(frame);
    // A sine's normalised Goertzel power equals its mean square.
    track.present.push_back(rms >= minRms && goertzelPower(frame, rate, frequency) >= 0.5 * rms * rms);
  }
  return track;
}

int ToneTrack::firstSound() const {
  for (int i = 0; i < frames(); ++i)
    if (present[size_t(i)]) return i;
  return -1;
}

// For off, on, on, off, on the count starts at frame 1 and gives 3 of 4, or 0.75.
double ToneTrack::shareAfterFirstSound() const {
  const int first = firstSound();
  if (first < 0) return 0;
  int on = 0;
  for (int i = first; i < frames(); ++i) on += present[size_t(i)];
  return double(on) / (frames() - first);
}

int ToneTrack::soundMs() const {
  int on = 0;
  for (bool p : present) on += p;
  return on * frameMs;
}

// Silence before the first sound is left out, but silence running to the end counts. A track
// without any sound also gives 0, so check firstSound() as well.
int ToneTrack::longestGapMs() const {
  const int first = firstSound();
  if (first < 0) return 0;
  int longest = 0, gap = 0;
  for (int i = first; i < frames(); ++i) {
    gap = present[size_t(i)] ? 0 : gap + 1;
    longest = qMax(longest, gap);
  }
  return longest * frameMs;
}

QString ToneTrack::runs(int maxRuns) const {
  QStringList out;
  const int first = firstSound();
  if (first < 0) return QStringLiteral("no sound in %1 ms").arg(frames() * frameMs);
  int i = first;
  while (i < frames()) {
    const bool on = present[size_t(i)];
    int j = i;
    while (j < frames() && present[size_t(j)] == on) ++j;
    // Tested only once another run has been found, so the dots appear only when something is cut.
    // With 20 ms frames off, on, on, off, on and a limit of 2, the list reads "40 on, 20 off,
    // ...".
    if (out.size() == maxRuns) {
      out << QStringLiteral("...");
      break;
    }
    out << QStringLiteral("%1 %2").arg((j - i) * frameMs).arg(on ? "on" : "off");
    i = j;
  }
  return QStringLiteral("first sound at %1 ms: ").arg(first * frameMs) + out.join(QStringLiteral(", "));
}
}  // namespace kvr::test
