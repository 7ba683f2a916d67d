#pragma once

#include <QString>

#include "CapturePermission.h"

// The capture rights the permission window asks about, with the statuses it knows: 0 not yet
// asked, 1 granted, 2 refused. On this platform there is no consent prompt and no settings page:
// a right is refused only when a device exists that this user may not open, or the display
// server refuses the grab (see CapturePermission). The enable calls answer with what the user
// can do about a refusal on this system (empty when the right is granted).
class MacAuthority {
 public:
  MacAuthority() = default;
  explicit MacAuthority(kvr::os::CapturePermission probe) : m_probe(std::move(probe)) {}

  int authorCamera();
  int authorMicphone();
  bool authorScreenCapture();
  QString enableCamera();
  QString enableMicphone();
  QString enableScreenCapture();

  // The advice for one verdict, in the user's language.
  static QString advice(const kvr::os::CapturePermission::Verdict& verdict);

 private:
  kvr::os::CapturePermission m_probe;
};
