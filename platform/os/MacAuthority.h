#pragma once

#include "CapturePermission.h"

// The capture rights the permission window asks about, with the statuses it knows: 0 not yet
// asked, 1 granted, 2 refused. On this platform there is no consent prompt: a device that
// exists and opens is granted, anything else refused, and the settings pages do not exist.
class MacAuthority {
 public:
  MacAuthority() = default;
  explicit MacAuthority(kvr::os::CapturePermission probe) : m_probe(std::move(probe)) {}

  int authorCamera();
  int authorMicphone();
  bool authorScreenCapture();
  void enableCamera();
  void enableMicphone();
  void enableScreenCapture();

 private:
  kvr::os::CapturePermission m_probe;
};
