#pragma once

#include <functional>

#include <QString>

#include "CameraDevices.h"
#include "PulseDevices.h"

namespace kvr::os {

// Whether this user can capture from the camera, the microphone and the screen. Linux has no
// per-application capture consent: a right is refused only when a device exists that this user
// may not open (a camera node without access, a sound server that refuses the client), or when
// the display server refuses a screen grab. No device at all is not a refusal.
class CapturePermission {
 public:
  enum class Reason {
    None,
    DeviceNode,   // a device node this user may not open: `node`, opened by the group `group`
    SoundServer,  // the PulseAudio server refuses this client
    Display,      // the display server refuses to hand out screen contents
  };
  struct Verdict {
    bool allowed = true;
    Reason reason = Reason::None;
    QString node;
    QString group;
  };

  struct Seams {
    QString deviceDir = QStringLiteral("/dev");  // holds video* and snd/pcmC*D*c nodes
    // The shared camera list (listCameras); unset: the real one over deviceDir.
    std::function<QList<CameraDevice>()> cameras;
    // What the PulseAudio server says to this client; unset: readPulse().
    std::function<PulseReading::State()> pulse;
    // Whether this user is refused a node (as opposed to it being gone); unset: an opening.
    std::function<bool(const QString& node)> refused;
    // Grabs one pixel of the desktop; false when the display server refuses it.
    std::function<bool()> grabScreen;
  };
  CapturePermission();
  explicit CapturePermission(Seams seams);

  Verdict camera() const;
  Verdict microphone() const;
  Verdict screenCapture() const;
  bool cameraAllowed() const { return camera().allowed; }
  bool microphoneAllowed() const { return microphone().allowed; }
  bool screenCaptureAllowed() const { return screenCapture().allowed; }

  // The group owning a node ("video" for a camera on most systems); empty when unknown.
  static QString groupOf(const QString& node);

 private:
  Seams m_seams;
};

}  // namespace kvr::os
