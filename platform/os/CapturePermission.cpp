/*
 * Answers whether this user can capture by running probes, which the constructor fills in where
 * the caller gave none. A verdict starts as allowed and turns into a refusal only when a probe
 * shows one. For device nodes a single accessible one is enough; otherwise the first refused node
 * is reported with its group. Nothing is kept between calls, so each query probes again.
 */
#include "CapturePermission.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace kvr::os {
namespace {

// Only a display server can refuse: X11 (an untrusted client) and Wayland (no grabs for clients).
// Without one (offscreen, a framebuffer) nothing is refused.
bool grabOnePixel() {
  const QString platform = QGuiApplication::platformName();
  if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland"))) return true;
  QScreen* screen = QGuiApplication::primaryScreen();
  // Having no screen is not a refusal; only a null pixmap from an existing screen is.
  return !screen || !screen->grabWindow(0, 0, 0, 1, 1).isNull();
}

}  // namespace

CapturePermission::CapturePermission() : CapturePermission(Seams{}) {}

CapturePermission::CapturePermission(Seams seams) : m_seams(std::move(seams)) {
  // Filled before the camera probe, which takes a copy of it below.
  if (!m_seams.refused) m_seams.refused = refusedToUser;
  if (!m_seams.cameras) {
    CameraSeams cameraSeams;
    cameraSeams.deviceDir = m_seams.deviceDir;
    cameraSeams.refused = m_seams.refused;
    // Captures its settings by value and not `this`, so it stays valid when the object is copied
    // or moved.
    m_seams.cameras = [cameraSeams] { return listCameras(cameraSeams); };
  }
  if (!m_seams.pulse) m_seams.pulse = [] { return readPulse().state; };
  if (!m_seams.grabScreen) m_seams.grabScreen = grabOnePixel;
}

QString CapturePermission::groupOf(const QString& node) {
  struct stat st {};
  if (::stat(QFile::encodeName(node).constData(), &st) != 0) return {};
  // Holds the strings that `entry` points to, so the name is converted before it goes out of
  // scope. An entry too large for it gives an empty result.
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  return QString::fromLocal8Bit(found->gr_name);
}

CapturePermission::Verdict CapturePermission::camera() const {
  Verdict verdict;
  for (const CameraDevice& camera : m_seams.cameras()) {
    if (camera.usable) return Verdict{};
    // Remembers the first refusal only; with video0 refused and video1 usable, the loop still ends
    // as allowed.
    if (verdict.allowed) verdict = Verdict{false, Reason::DeviceNode, camera.id, groupOf(camera.id)};
  }
  return verdict;
}

CapturePermission::Verdict CapturePermission::microphone() const {
  switch (m_seams.pulse()) {
    case PulseReading::Read: return Verdict{};
    case PulseReading::Refused: return Verdict{false, Reason::SoundServer, {}, {}};
    case PulseReading::NoServer: break;
  }
  // No sound server: the capture nodes of the cards.
  const QFileInfoList nodes = QDir(m_seams.deviceDir + QStringLiteral("/snd"))
                                  .entryInfoList({QStringLiteral("pcmC*D*c")},
                                                 QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  Verdict verdict;
  for (const QFileInfo& node : nodes) {
    const QString path = node.absoluteFilePath();
    // False for a vanished node too, so this alone does not prove access.
    if (!m_seams.refused(path)) {
      if (node.exists()) return Verdict{};
      continue;  // gone
    }
    if (verdict.allowed) verdict = Verdict{false, Reason::DeviceNode, path, groupOf(path)};
  }
  return verdict;
}

CapturePermission::Verdict CapturePermission::screenCapture() const {
  if (m_seams.grabScreen()) return Verdict{};
  return Verdict{false, Reason::Display, {}, {}};
}

}  // namespace kvr::os
