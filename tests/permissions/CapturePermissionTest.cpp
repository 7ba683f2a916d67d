// Capture rights: refused only when a device exists that this user may not open, or the display
// server refuses the grab; no device at all is not a refusal.
#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "MacAuthority.h"
#include "PulseAudioServer.h"
#include "PulseDevices.h"
#include "QMLNotify.h"
#include "TestEnv.h"

using kvr::os::CameraDevice;
using kvr::os::CapturePermission;
using kvr::os::PulseReading;

namespace {

// A device folder with the given nodes; nodes listed in `refused` are refused to this user (the
// test may run as root, who opens anything, so the refusal is the seam's).
struct DeviceDir {
  QString path;
  QStringList refused;
  DeviceDir(const QString& name, const QStringList& nodes, const QStringList& refusedNodes) {
    path = kvr::test::home() + "/dev-" + name;
    for (const QString& node : nodes) {
      QDir().mkpath(QFileInfo(path + "/" + node).absolutePath());
      EXPECT_TRUE(kvr::test::writeFile(path + "/" + node, "x"));
    }
    for (const QString& node : refusedNodes) refused << path + "/" + node;
  }
};

void setGroup(const QString& path, const char* group) {
  if (const struct group* g = ::getgrnam(group)) ASSERT_EQ(::chown(QFile::encodeName(path).constData(), -1, g->gr_gid), 0);
}

}  // namespace

TEST(CapturePermission, RefusedOnlyWhenADeviceExistsThatThisUserMayNotOpen) {
  struct Case {
    const char* name;
    QStringList nodes;
    QStringList refusedNodes;
    QList<CameraDevice> openable;  // what the multimedia back-end opens
    PulseReading::State pulse;
    int cameraStatus;
    int micStatus;
  };
  const QList<CameraDevice> usbCamera{{"/dev/video0", "USB Camera", true}};
  const Case cases[] = {
      {"nothing-at-all", {}, {}, {}, PulseReading::NoServer, 1, 1},
      {"server-without-microphone", {}, {}, {}, PulseReading::Read, 1, 1},
      {"camera-and-server", {"video0"}, {}, usbCamera, PulseReading::Read, 1, 1},
      {"camera-node-refused", {"video0", "video1"}, {"video0", "video1"}, {}, PulseReading::Read, 2, 1},
      {"one-camera-of-two-opens", {"video0", "video2"}, {"video2"}, usbCamera, PulseReading::Read, 1, 1},
      {"server-refuses-client", {}, {}, {}, PulseReading::Refused, 1, 2},
      {"alsa-capture-opens", {"snd/pcmC0D0c", "snd/pcmC0D0p"}, {}, {}, PulseReading::NoServer, 1, 1},
      {"alsa-capture-refused", {"snd/pcmC0D0c", "snd/pcmC0D0p"}, {"snd/pcmC0D0c"}, {}, PulseReading::NoServer, 1, 2},
      {"alsa-playback-only-refused", {"snd/pcmC0D0p"}, {"snd/pcmC0D0p"}, {}, PulseReading::NoServer, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DeviceDir dir(c.name, c.nodes, c.refusedNodes);
    for (const QString& node : dir.refused) setGroup(node, node.contains("video") ? "video" : "audio");
    CapturePermission::Seams seams;
    seams.deviceDir = dir.path;
    seams.refused = [refused = dir.refused](const QString& node) { return refused.contains(node); };
    seams.pulse = [state = c.pulse] { return state; };
    seams.grabScreen = [] { return true; };
    kvr::os::CameraSeams cameraSeams;
    cameraSeams.deviceDir = dir.path;
    cameraSeams.refused = seams.refused;
    cameraSeams.openable = [openable = c.openable] { return openable; };
    seams.cameras = [cameraSeams] { return kvr::os::listCameras(cameraSeams); };
    MacAuthority authority{CapturePermission(seams)};
    EXPECT_EQ(authority.authorCamera(), c.cameraStatus);
    EXPECT_EQ(authority.authorMicphone(), c.micStatus);
    EXPECT_TRUE(authority.authorScreenCapture());

    // A refused right says what to do here; a granted one has nothing to say.
    const QString cameraAdvice = authority.enableCamera();
    const QString micAdvice = authority.enableMicphone();
    EXPECT_EQ(cameraAdvice.isEmpty(), c.cameraStatus == 1) << cameraAdvice.toStdString();
    EXPECT_EQ(micAdvice.isEmpty(), c.micStatus == 1) << micAdvice.toStdString();
    if (c.cameraStatus == 2) EXPECT_TRUE(cameraAdvice.contains("\"video\"")) << cameraAdvice.toStdString();
    if (c.micStatus == 2 && c.pulse == PulseReading::NoServer)
      EXPECT_TRUE(micAdvice.contains("\"audio\"")) << micAdvice.toStdString();
    if (c.micStatus == 2 && c.pulse == PulseReading::Refused)
      EXPECT_TRUE(micAdvice.contains("sound server")) << micAdvice.toStdString();
  }
}

// The refused nodes count as cameras in the shared list, listed after the usable ones, and a node
// that is gone (a link to nothing) is no camera at all.
TEST(CapturePermission, TheSharedCameraListNamesRefusedNodes) {
  const DeviceDir dir("list", {"video0", "video4"}, {"video4"});
  QFile::link(dir.path + "/gone", dir.path + "/video7");
  const QString sys = kvr::test::home() + "/sys-v4l";
  ASSERT_TRUE(kvr::test::writeFile(sys + "/video4/name", "Integrated Camera\n"));
  kvr::os::CameraSeams seams;
  seams.deviceDir = dir.path;
  seams.sysDir = sys;
  seams.refused = [refused = dir.refused](const QString& node) { return refused.contains(node); };
  seams.openable = [&] { return QList<CameraDevice>{{dir.path + "/video0", "USB Camera", true}}; };
  const QList<CameraDevice> list = kvr::os::listCameras(seams);
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].name, "USB Camera");
  EXPECT_TRUE(list[0].usable);
  EXPECT_EQ(list[1].id, dir.path + "/video4");
  EXPECT_EQ(list[1].name, "Integrated Camera");
  EXPECT_FALSE(list[1].usable);
  EXPECT_EQ(kvr::os::usableCameras(seams).size(), 1);
}

TEST(CapturePermission, ScreenIsRefusedOnlyWhenTheDisplayRefusesTheGrab) {
  CapturePermission::Seams seams;
  seams.grabScreen = [] { return false; };
  MacAuthority refused{CapturePermission(seams)};
  EXPECT_FALSE(refused.authorScreenCapture());
  EXPECT_TRUE(refused.enableScreenCapture().contains("X11"));
  // The offscreen test display hands out its contents.
  EXPECT_TRUE(MacAuthority().authorScreenCapture());
  EXPECT_TRUE(QMLNotify::getInstance()->authorScreenCapture());
  EXPECT_EQ(QMLNotify::getInstance()->enableScreenCapture(), QString());
}

// The real server: a running one is read (monitors are not microphones), none is no refusal.
TEST(CapturePermission, SoundServerReading) {
  qputenv("PULSE_SERVER", QFile::encodeName("unix:" + kvr::test::home() + "/no-server"));
  EXPECT_EQ(kvr::os::readPulse().state, PulseReading::NoServer);

  kvr::test::PulseAudioServer pulse;
  pulse.addSink("speakerA", "Speaker A");
  QString error;
  ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
  PulseReading reading = kvr::os::readPulse();
  EXPECT_EQ(reading.state, PulseReading::Read);
  ASSERT_EQ(reading.sinks.size(), 1);
  EXPECT_EQ(reading.sinks[0].name, "speakerA");
  EXPECT_EQ(reading.sinks[0].description, "Speaker A");
  EXPECT_TRUE(reading.sources.isEmpty());  // only the sink's monitor
  EXPECT_TRUE(QMLNotify::getInstance()->authorMicphone());
}
