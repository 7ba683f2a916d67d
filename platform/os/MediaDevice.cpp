#include "MediaDevice.h"

namespace {
// Qt's ALSA back-end registers under this key; the PulseAudio one under another.
const QLatin1String kAlsaRealm("alsa");
}  // namespace

QList<QAudioDeviceInfo> MediaDevice::availableDevices(MediaDeviceType type) {
  const QAudio::Mode mode = type == InputDevice ? QAudio::AudioInput : QAudio::AudioOutput;
  QList<QAudioDeviceInfo> server;
  QList<QAudioDeviceInfo> alsa;
  QStringList seen;
  for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(mode)) {
    const QString name = device.deviceName();
    if (name.isEmpty() || seen.contains(name)) continue;
    const bool isAlsa = device.realm() == kAlsaRealm;
    if (!isAlsa && type == InputDevice && name.endsWith(QLatin1String(".monitor"))) continue;
    seen << name;
    (isAlsa ? alsa : server) << device;
  }
  return server.isEmpty() ? alsa : server;
}

QPair<QStringList, QStringList> MediaDevice::getDeviceList(MediaDeviceType type) {
  QStringList names;
  QStringList ids;
  for (const QAudioDeviceInfo& device : availableDevices(type)) {
    names << device.deviceName();
    ids << device.deviceName();
  }
  return {names, ids};
}
