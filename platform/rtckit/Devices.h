#pragma once

// Microphones and speakers as GStreamer's device monitor lists them (PulseAudio, ALSA), cameras
// as the one camera list of platform/os gives them; ids are the V4L2 path or the sound server's
// device name.
#include <QList>
#include <QString>

#include <gst/gst.h>

#include "RtcEngine.h"

namespace rtckit::internal {

struct DeviceEntry {
  DeviceInfo info;
  bool isDefault = false;
};

void ensureGst();

// Lists devices of a class ("Video/Source", "Audio/Source", "Audio/Sink"); with wantId, also
// creates the element of that device (empty id: the default, else the first) into *made.
QList<DeviceEntry> scanDevices(const char* klass, const QString* wantId = nullptr, GstElement** made = nullptr);
QList<DeviceInfo> infos(const QList<DeviceEntry>& entries);
// Takes an id that the device list knows (empty: the default, which needs some device).
bool chooseDevice(const char* klass, const QString& id, QString* slot);

}  // namespace rtckit::internal
