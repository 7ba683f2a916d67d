#pragma once

#include <functional>

#include <QList>
#include <QString>

namespace kvr::os {

struct CameraDevice {
  QString id;    // the device name a camera is opened by (a V4L2 node's path on this system)
  QString name;  // what the user is shown
  bool usable = true;  // false: the node exists but this user may not open it
};

// The one camera list: the device test, the capture-rights check and the real-time engine all
// read it, so they can never disagree about what is plugged in.
struct CameraSeams {
  QString deviceDir = QStringLiteral("/dev");                        // video* nodes
  QString sysDir = QStringLiteral("/sys/class/video4linux");         // their names
  // The cameras the multimedia back-end can open (Qt's list: V4L2 capture nodes this user opens,
  // and any camera a media plugin offers). Unset: Qt's.
  std::function<QList<CameraDevice>()> openable;
  // Whether this user is refused the node (not: the node is gone). Unset: an opening is tried.
  std::function<bool(const QString& node)> refused;
};

// True when this user is refused opening the node (as opposed to the node being gone).
bool refusedToUser(const QString& node);

// Usable cameras first, in the back-end's order, then nodes this user may not open.
QList<CameraDevice> listCameras(const CameraSeams& seams = {});
// Only the usable ones.
QList<CameraDevice> usableCameras(const CameraSeams& seams = {});

}  // namespace kvr::os
