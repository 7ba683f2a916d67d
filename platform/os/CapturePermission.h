#pragma once

#include <functional>

#include <QByteArray>
#include <QString>

namespace kvr::os {

// Whether this user can capture from the camera, the microphone and the screen. Linux has no
// per-application capture consent: a device counts as allowed when one exists and this user
// can open it.
class CapturePermission {
 public:
  struct Seams {
    QString deviceDir = QStringLiteral("/dev");  // holds video* and snd/pcmC*D*c nodes
    // `pactl list short sources` output; empty: no PulseAudio (ALSA nodes are looked at then).
    std::function<QByteArray()> pulseSources;
    // Grabs one pixel of the desktop; false when the display refuses it (or is not X11).
    std::function<bool()> grabScreen;
    // Whether the camera list the device back-end shows has a camera (Qt Multimedia's).
    std::function<bool()> cameraListed;
  };
  CapturePermission();
  explicit CapturePermission(Seams seams);

  bool cameraAllowed() const;
  bool microphoneAllowed() const;
  bool screenCaptureAllowed() const;

 private:
  Seams m_seams;
};

}  // namespace kvr::os
