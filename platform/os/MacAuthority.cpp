/*
 * Maps capture verdicts to the status numbers and advice texts of the permission window. Status
 * and advice calls each probe anew, so the two can differ if a device or right changes in between.
 */
#include "MacAuthority.h"

#include <QCoreApplication>

using kvr::os::CapturePermission;

namespace {
// The "not yet asked" status 0 has no constant here, because a probe always ends in one of these
// two.
constexpr int kGranted = 1;
constexpr int kRefused = 2;
}  // namespace

int MacAuthority::authorCamera() { return m_probe.cameraAllowed() ? kGranted : kRefused; }

int MacAuthority::authorMicphone() { return m_probe.microphoneAllowed() ? kGranted : kRefused; }

bool MacAuthority::authorScreenCapture() { return m_probe.screenCaptureAllowed(); }

QString MacAuthority::enableCamera() { return advice(m_probe.camera()); }

QString MacAuthority::enableMicphone() { return advice(m_probe.microphone()); }

QString MacAuthority::enableScreenCapture() { return advice(m_probe.screenCapture()); }

// Goes by the reason and not by `allowed`, so a refusal needs a reason to produce text.
QString MacAuthority::advice(const CapturePermission::Verdict& verdict) {
  switch (verdict.reason) {
    case CapturePermission::Reason::None:
      return {};
    case CapturePermission::Reason::DeviceNode:
      // Group "video" fills both %1 places of the command. For an unknown group or root, the text
      // names the node instead of suggesting membership.
      if (!verdict.group.isEmpty() && verdict.group != QLatin1String("root"))
        return QCoreApplication::translate("MacAuthority",
                                           "Add your user to the group \"%1\" (sudo usermod -aG %1 $USER), "
                                           "then log out and in again.")
            .arg(verdict.group);
      return QCoreApplication::translate("MacAuthority",
                                         "Ask the administrator to let your user open %1, then restart the client.")
          .arg(verdict.node);
    case CapturePermission::Reason::SoundServer:
      return QCoreApplication::translate("MacAuthority",
                                         "The sound server refuses this program: start the client in your own "
                                         "desktop session (not with sudo or as another user).");
    case CapturePermission::Reason::Display:
      return QCoreApplication::translate("MacAuthority",
                                         "The display server refuses screen capture: on the login screen choose "
                                         "an X11 session (for example \"GNOME on Xorg\"), then start the client again.");
  }
  // Reached only by a value outside the enumerators handled above.
  return {};
}
