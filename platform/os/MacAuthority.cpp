#include "MacAuthority.h"

namespace {
constexpr int kGranted = 1;
constexpr int kRefused = 2;
}  // namespace

int MacAuthority::authorCamera() { return m_probe.cameraAllowed() ? kGranted : kRefused; }

int MacAuthority::authorMicphone() { return m_probe.microphoneAllowed() ? kGranted : kRefused; }

bool MacAuthority::authorScreenCapture() { return m_probe.screenCaptureAllowed(); }

// Nothing to ask and no settings page to open: rights here are the device nodes' and the
// display's. The caller writes the log line.
void MacAuthority::enableCamera() {}

void MacAuthority::enableMicphone() {}

void MacAuthority::enableScreenCapture() {}
