/*
 * Joins two sources into one camera list: the devices the media back-end can open, then the video
 * nodes this user is refused. A node in neither group, such as one that opens but is not in the
 * back-end's list, is left out.
 */
#include "CameraDevices.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCameraInfo>
#include <QDir>
#include <QFile>

namespace kvr::os {
namespace {

QList<CameraDevice> qtCameras() {
  QList<CameraDevice> out;
  for (const QCameraInfo& info : QCameraInfo::availableCameras())
    out << CameraDevice{info.deviceName(), info.description(), true};
  return out;
}

}  // namespace

bool refusedToUser(const QString& path) {
  // Non-blocking, so the probe does not wait on the device.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  // Other errors, such as a missing or busy node, do not count as a refusal.
  return errno == EACCES || errno == EPERM;
}

QList<CameraDevice> listCameras(const CameraSeams& seams) {
  QList<CameraDevice> out = seams.openable ? seams.openable() : qtCameras();
  QStringList known;
  for (const CameraDevice& c : out) known << c.id;
  const QFileInfoList nodes = QDir(seams.deviceDir)
                                  .entryInfoList({QStringLiteral("video*")},
                                                 QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& node : nodes) {
    const QString path = node.absoluteFilePath();
    // The path comparison keeps a camera the back-end already listed from appearing twice.
    if (known.contains(path) || !(seams.refused ? seams.refused(path) : refusedToUser(path))) continue;
    QString name;
    QFile sysName(seams.sysDir + QLatin1Char('/') + node.fileName() + QStringLiteral("/name"));
    // Without a readable name the user sees the node's file name, such as "video0".
    if (sysName.open(QIODevice::ReadOnly)) name = QString::fromUtf8(sysName.readAll()).trimmed();
    out << CameraDevice{path, name.isEmpty() ? node.fileName() : name, false};
  }
  return out;
}

QList<CameraDevice> usableCameras(const CameraSeams& seams) {
  QList<CameraDevice> out;
  for (const CameraDevice& c : listCameras(seams))
    if (c.usable) out << c;
  return out;
}

}  // namespace kvr::os
