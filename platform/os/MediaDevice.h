#pragma once

#include <QObject>
#include <QPair>
#include <QStringList>

// The audio devices of one direction with the id each is opened by. On this platform the id is
// the sound server's own device name (a PulseAudio source or sink name, or an ALSA device name),
// which is also what the real-time engine opens; devices without a name are not listed.
class MediaDevice : public QObject {
  Q_OBJECT
 public:
  enum MediaDeviceType { InputDevice = 0, OutputDevice = 1 };
  Q_ENUM(MediaDeviceType)

  // (names, ids), index-aligned, in the system's order; each device once.
  static QPair<QStringList, QStringList> getDeviceList(MediaDeviceType type);
};
