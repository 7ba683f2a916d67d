#include "PulseAudioServer.h"

#include <cmath>

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

namespace kvr::test {
namespace {
constexpr int kStartTimeoutMs = 30000;

// A property list argument: the whole list in single quotes, the value in double quotes.
QString properties(const QString& key, const QString& description) {
  return QStringLiteral("'%1.description=\"%2\"'").arg(key, description);
}
}  // namespace

PulseAudioServer::PulseAudioServer() = default;

PulseAudioServer::~PulseAudioServer() { stop(); }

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

QStringList PulseAudioServer::moduleArgs() const {
  QStringList args{QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                   QStringLiteral("--disable-shm=yes"), QStringLiteral("--use-pid-file=no"),
                   QStringLiteral("--log-target=stderr"), QStringLiteral("-L"),
                   QStringLiteral("module-native-protocol-unix auth-anonymous=1")};
  for (const QString& m : m_modules) args << QStringLiteral("-L") << m;
  return args;
}

bool PulseAudioServer::start(QString* error) {
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    stop();
    return false;
  };
  const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
  if (program.isEmpty()) return fail(QStringLiteral("pulseaudio not installed"));
  m_dir = std::make_unique<QTemporaryDir>();
  if (!m_dir->isValid()) return fail(QStringLiteral("no temporary folder"));
  QDir(m_dir->path()).mkpath(QStringLiteral("home"));
  QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), m_dir->filePath(QStringLiteral("home")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("home/.config")));
  env.remove(QStringLiteral("PULSE_SERVER"));
  m_process = std::make_unique<QProcess>();
  m_process->setProcessEnvironment(env);
  m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  m_process->setStandardOutputFile(QProcess::nullDevice());
  m_process->start(program, moduleArgs());
  if (!m_process->waitForStarted(kStartTimeoutMs)) return fail(QStringLiteral("pulseaudio did not start"));

  m_hadOldServer = qEnvironmentVariableIsSet("PULSE_SERVER");
  m_oldServer = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", serverAddress().toUtf8());

  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < kStartTimeoutMs) {
    if (m_process->state() != QProcess::Running) return fail(QStringLiteral("pulseaudio exited"));
    if (QFileInfo::exists(m_dir->filePath(QStringLiteral("pulse/native"))) && pactl({QStringLiteral("info")}))
      return true;
    m_process->waitForFinished(100);
  }
  return fail(QStringLiteral("pulseaudio did not answer"));
}

void PulseAudioServer::stop() {
  if (m_process) {
    if (m_process->state() != QProcess::NotRunning) {
      m_process->terminate();  // by its process id
      if (!m_process->waitForFinished(10000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
      }
    }
    m_process.reset();
    if (m_hadOldServer)
      qputenv("PULSE_SERVER", m_oldServer);
    else
      qunsetenv("PULSE_SERVER");
  }
  m_dir.reset();
}

bool PulseAudioServer::running() const { return m_process && m_process->state() == QProcess::Running; }

QString PulseAudioServer::serverAddress() const {
  return m_dir ? QStringLiteral("unix:") + m_dir->filePath(QStringLiteral("pulse/native")) : QString();
}

bool PulseAudioServer::pactl(const QStringList& args, QString* out) const {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PULSE_SERVER"), serverAddress());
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
  bool ok = false;
  const int index = out.trimmed().toInt(&ok);
  return ok ? index : -1;
}

bool PulseAudioServer::unloadModule(int index) {
  return pactl({QStringLiteral("unload-module"), QString::number(index)});
}

namespace {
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

std::unique_ptr<PulseAudioServer::Recording> PulseAudioServer::record(const QString& source, int rate) const {
  std::unique_ptr<Recording> rec(new Recording);
  rec->process = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PULSE_SERVER"), serverAddress());
  rec->process->setProcessEnvironment(env);
  rec->process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  rec->process->start(QStringLiteral("parec"),
                      {QStringLiteral("-d"), source, QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                       QStringLiteral("--rate=%1").arg(rate), QStringLiteral("--channels=1"),
                       QStringLiteral("--latency-msec=20")});
  rec->process->waitForStarted(10000);
  return rec;
}

PulseAudioServer::Recording::~Recording() { stop(); }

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
}  // namespace kvr::test
