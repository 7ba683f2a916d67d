#pragma once

#include <QAudioDeviceInfo>
#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>

// The audio devices of one direction with the id each is opened by. On this platform the id is
// the sound server's own device name (a PulseAudio source or sink name, or an ALSA device name
// where no server runs), which is also what the real-time engine opens.
class MediaDevice : public QObject {
  Q_OBJECT
 public:
  enum MediaDeviceType { InputDevice = 0, OutputDevice = 1 };
  Q_ENUM(MediaDeviceType)

  // The devices a user can choose, the system default first. While a PulseAudio server runs,
  // its devices only: Qt's ALSA back-end would add its plugin aliases ("default", "pulse",
  // "speex" ...), which are routes into the same server rather than devices. Sink monitors are
  // not microphones; nameless devices (Qt's PulseAudio back-end without a server) are dropped.
  static QList<QAudioDeviceInfo> availableDevices(MediaDeviceType type);

  // (names, ids), index-aligned, in the system's order; each device once.
  static QPair<QStringList, QStringList> getDeviceList(MediaDeviceType type);

  // The sound system's lists of both directions, as a Snapshot keeps them. Reading them may be
  // done on any thread (start-up reads them on a worker while the application object is made).
  struct SystemLists {
    QList<QAudioDeviceInfo> input;
    QList<QAudioDeviceInfo> output;
  };
  static SystemLists readSystemLists();

  // While one lives, the calls on its thread ask the sound system once per direction: a pass
  // that reads the lists many times (choosing the default devices at start) pays for one.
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
