#include "MediaDevice.h"

namespace {
// Qt's ALSA back-end registers under this key; the PulseAudio one under another.
const QLatin1String kAlsaRealm("alsa");

struct SnapshotLists {
  bool read[2] = {false, false};
  QList<QAudioDeviceInfo> devices[2];
};
thread_local SnapshotLists* t_snapshot = nullptr;
thread_local int t_snapshotDepth = 0;

QList<QAudioDeviceInfo> systemDevices(QAudio::Mode mode) {
  if (!t_snapshot) return QAudioDeviceInfo::availableDevices(mode);
  const int k = mode == QAudio::AudioInput ? 0 : 1;
  if (!t_snapshot->read[k]) {
    t_snapshot->devices[k] = QAudioDeviceInfo::availableDevices(mode);
    t_snapshot->read[k] = true;
  }
  return t_snapshot->devices[k];
}
}  // namespace

MediaDevice::Snapshot::Snapshot() {
  if (t_snapshotDepth++ == 0) t_snapshot = new SnapshotLists;
}

MediaDevice::Snapshot::Snapshot(const SystemLists& lists) : Snapshot() {
  if (t_snapshotDepth != 1) return;  // an outer snapshot already answers
  t_snapshot->devices[0] = lists.input;
  t_snapshot->devices[1] = lists.output;
  t_snapshot->read[0] = t_snapshot->read[1] = true;
}

MediaDevice::SystemLists MediaDevice::readSystemLists() {
  return {QAudioDeviceInfo::availableDevices(QAudio::AudioInput), QAudioDeviceInfo::availableDevices(QAudio::AudioOutput)};
}

MediaDevice::Snapshot::~Snapshot() {
  if (--t_snapshotDepth == 0) {
    delete t_snapshot;
    t_snapshot = nullptr;
  }
}

QList<QAudioDeviceInfo> MediaDevice::availableDevices(MediaDeviceType type) {
  const QAudio::Mode mode = type == InputDevice ? QAudio::AudioInput : QAudio::AudioOutput;
  QList<QAudioDeviceInfo> server;
  QList<QAudioDeviceInfo> alsa;
  QStringList seen;
  for (const QAudioDeviceInfo& device : systemDevices(mode)) {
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
