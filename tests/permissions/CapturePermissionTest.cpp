// Capture rights from what this user can open: a camera node, a microphone, the display.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "MacAuthority.h"
#include "QMLNotify.h"
#include "TestEnv.h"

using kvr::os::CapturePermission;

namespace {

enum class Node { Absent, Present, Unreadable };

// A device folder with one node of the given kind and state.
QString deviceDir(const QString& name, Node state, const QString& node) {
  const QString dir = kvr::test::home() + "/dev-" + name;
  QDir().mkpath(QFileInfo(dir + "/" + node).absolutePath());
  if (state != Node::Absent) {
    const QString path = dir + "/" + node;
    if (state == Node::Present) {
      EXPECT_TRUE(kvr::test::writeFile(path, "x"));
    } else if (::geteuid() != 0) {
      EXPECT_TRUE(kvr::test::writeFile(path, "x"));
      ::chmod(QFile::encodeName(path).constData(), 0);
    } else {
      // Root opens any file: a node whose device is gone cannot be opened by anyone.
      EXPECT_TRUE(QFile::link(dir + "/gone", path));
    }
  }
  return dir;
}

}  // namespace

TEST(CapturePermission, DevicesPresentAbsentUnreadable) {
  struct Case {
    const char* name;
    Node camera;
    Node alsaCapture;
    QByteArray pulse;
    int cameraStatus;
    int micStatus;
  };
  const QByteArray withMic = "0\talsa_output.monitor\tmodule\ts16le 2ch 48000Hz\tIDLE\n"
                             "1\talsa_input.usb-mic\tmodule\ts16le 1ch 48000Hz\tIDLE\n";
  const QByteArray monitorsOnly = "0\talsa_output.monitor\tmodule\ts16le 2ch 48000Hz\tIDLE\n";
  const Case cases[] = {
      {"present", Node::Present, Node::Absent, withMic, 1, 1},
      {"absent", Node::Absent, Node::Absent, monitorsOnly, 2, 2},
      {"unreadable", Node::Unreadable, Node::Unreadable, QByteArray(), 2, 2},
      {"alsa-only", Node::Present, Node::Present, QByteArray(), 1, 1},
      {"no-pulse-no-alsa", Node::Absent, Node::Absent, QByteArray(), 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString dir = deviceDir(QString(c.name) + "-cam", c.camera, "video0");
    deviceDir(QString(c.name) + "-cam", c.alsaCapture, "snd/pcmC0D0c");
    CapturePermission::Seams seams;
    seams.deviceDir = dir;
    seams.pulseSources = [pulse = c.pulse] { return pulse; };
    seams.grabScreen = [] { return true; };
    seams.cameraListed = [] { return false; };
    MacAuthority authority{CapturePermission(seams)};
    EXPECT_EQ(authority.authorCamera(), c.cameraStatus);
    // A camera the device list shows counts too, whatever the nodes say.
    seams.cameraListed = [] { return true; };
    EXPECT_EQ(MacAuthority{CapturePermission(seams)}.authorCamera(), 1);
    EXPECT_EQ(authority.authorMicphone(), c.micStatus);
    EXPECT_TRUE(authority.authorScreenCapture());
  }
}

TEST(CapturePermission, ScreenNeedsADisplayThatAllowsGrabbing) {
  CapturePermission::Seams seams;
  seams.grabScreen = [] { return false; };
  EXPECT_FALSE(MacAuthority{CapturePermission(seams)}.authorScreenCapture());
  // The offscreen test display is not X11: the real probe refuses.
  EXPECT_FALSE(MacAuthority().authorScreenCapture());
  EXPECT_FALSE(QMLNotify::getInstance()->authorScreenCapture());
  // The requests open nothing and only return.
  QMLNotify::getInstance()->enableCamera();
  QMLNotify::getInstance()->enableMicphone();
  QMLNotify::getInstance()->enableScreenCapture();
}
