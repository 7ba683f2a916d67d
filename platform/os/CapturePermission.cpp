#include "CapturePermission.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCameraInfo>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include "ProcessRunner.h"

namespace kvr::os {
namespace {

// A node this user can open for reading (a camera or a capture PCM needs no more to be used).
bool opens(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool anyOpens(const QString& dir, const QStringList& patterns) {
  const QFileInfoList nodes = QDir(dir).entryInfoList(patterns, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& node : nodes)
    if (opens(node.absoluteFilePath())) return true;
  return false;
}

QByteArray pactlSources() {
  return runProgram(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")},
                    3000);
}

bool grabOnePixel() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen && !screen->grabWindow(0, 0, 0, 1, 1).isNull();
}

}  // namespace

CapturePermission::CapturePermission() : CapturePermission(Seams{}) {}

CapturePermission::CapturePermission(Seams seams) : m_seams(std::move(seams)) {
  if (!m_seams.pulseSources) m_seams.pulseSources = pactlSources;
  if (!m_seams.grabScreen) m_seams.grabScreen = grabOnePixel;
  if (!m_seams.cameraListed) m_seams.cameraListed = [] { return !QCameraInfo::availableCameras().isEmpty(); };
}

bool CapturePermission::cameraAllowed() const {
  // The cameras the device test lists count as well as the nodes this user can open.
  return anyOpens(m_seams.deviceDir, {QStringLiteral("video*")}) || m_seams.cameraListed();
}

bool CapturePermission::microphoneAllowed() const {
  const QByteArray sources = m_seams.pulseSources();
  if (!sources.trimmed().isEmpty()) {
    // A source that is not the monitor of an output is a microphone (or a line input).
    for (const QByteArray& line : sources.split('\n')) {
      const QList<QByteArray> fields = line.split('\t');
      if (fields.size() >= 2 && !fields.at(1).endsWith(".monitor")) return true;
    }
    return false;
  }
  return anyOpens(m_seams.deviceDir + QStringLiteral("/snd"), {QStringLiteral("pcmC*D*c")});
}

bool CapturePermission::screenCaptureAllowed() const { return m_seams.grabScreen(); }

}  // namespace kvr::os
