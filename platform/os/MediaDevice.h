#pragma once

#include <QAudioDeviceInfo>
#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>

#include "PulseDevices.h"

// The audio devices of one direction with the id each is opened by. On this platform the id is
// the sound server's own device name (a PulseAudio source or sink name, or an ALSA device name
// where no server runs), which is also what the real-time engine opens; the name shown is the
// device's description. Every call here may run on any thread.
class MediaDevice : public QObject {
  Q_OBJECT
 public:
  enum MediaDeviceType { InputDevice = 0, OutputDevice = 1 };
  Q_ENUM(MediaDeviceType)

  // The devices a user can choose, the system default first. While a PulseAudio server runs,
  // its devices only: Qt's ALSA back-end would add its plugin aliases ("default", "pulse",
  // "speex" ...), which are routes into the same server rather than devices. Sink monitors are
  // not microphones; nameless devices (Qt's PulseAudio back-end without a server) are dropped.
  // Without a server, the ALSA devices of the sound cards (see alsaDevices).
  static QList<QAudioDeviceInfo> availableDevices(MediaDeviceType type);

  // (descriptions, ids), index-aligned, in the order of availableDevices; each device once.
  static QPair<QStringList, QStringList> getDeviceList(MediaDeviceType type);

  // Whether the sound system has this device now. Qt's PulseAudio back-end waits for ever for a
  // stream on a device that is gone, so every opening asks first; the answer is the server's,
  // not a list kept from earlier, and comes within a bounded time.
  static bool isPresent(const QAudioDeviceInfo& device, MediaDeviceType type);

  // Of ALSA's PCM names, the devices: "default" (where the user's configuration sends sound)
  // first, then one "plughw" entry per device of each card (or its "hw", else its "sysdefault"
  // entry). Plugin aliases ("lavrate", "speexrate", "upmix", "pulse" ...) name no device and
  // are dropped.
  static QStringList alsaDevices(const QStringList& names);
  // "HDA Intel PCH, ALC892 Analog" for "plughw:CARD=PCH,DEV=0", from the kernel's card list.
  static QString alsaDescription(const QString& name, MediaDeviceType type,
                                 const QString& procDir = QStringLiteral("/proc/asound"));

  // The sound system's lists of both directions, as a Snapshot keeps them, with the sound
  // server's own reading (the descriptions). Reading them may be done on any thread (start-up
  // reads them on a worker while the application object is made).
  struct SystemLists {
    QList<QAudioDeviceInfo> input;
    QList<QAudioDeviceInfo> output;
    kvr::os::PulseReading pulse;
  };
  static SystemLists readSystemLists();

  // While one lives, the calls on its thread ask the sound system once per direction: a pass
  // that reads the lists many times (choosing the default devices at start) pays for one.
  // (isPresent always asks: it is about now.)
  class Snapshot {
   public:
    Snapshot();
    // Answers from lists read earlier instead of asking the sound system.
    explicit Snapshot(const SystemLists& lists);
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
  };
};
