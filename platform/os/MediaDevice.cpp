#include "MediaDevice.h"

#include <QAudioDeviceInfo>

QPair<QStringList, QStringList> MediaDevice::getDeviceList(MediaDeviceType type) {
  QStringList names;
  QStringList ids;
  const QAudio::Mode mode = type == InputDevice ? QAudio::AudioInput : QAudio::AudioOutput;
  for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(mode)) {
    const QString name = device.deviceName();
    // Qt's PulseAudio back-end without a server reports nameless devices.
    if (name.isEmpty() || ids.contains(name)) continue;
    names << name;
    ids << name;
  }
  return {names, ids};
}
