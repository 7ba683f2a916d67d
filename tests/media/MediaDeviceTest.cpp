// The audio device lists without a sound server: ALSA's names of the sound cards' devices only.
#include <gtest/gtest.h>

#include <QDir>

#include "MediaDevice.h"
#include "TestEnv.h"

TEST(MediaDeviceAlsa, OnlyTheCardsDevicesAreKept) {
  const QStringList hints{
      "null", "default", "lavrate", "samplerate", "speexrate", "jack", "oss", "pulse", "upmix", "vdownmix",
      "sysdefault:CARD=PCH", "front:CARD=PCH,DEV=0", "surround51:CARD=PCH,DEV=0", "dmix:CARD=PCH,DEV=0",
      "hw:CARD=PCH,DEV=0", "plughw:CARD=PCH,DEV=0", "hdmi:CARD=PCH,DEV=0", "hw:CARD=PCH,DEV=3",
      "plughw:CARD=PCH,DEV=3", "sysdefault:CARD=Headset", "front:CARD=Headset,DEV=0", "hw:CARD=Headset,DEV=0",
      "sysdefault:CARD=Loop"};
  // Each card device is listed once, by the best name it has. PCH offers both hw and plughw for
  // devices 0 and 3, so plughw wins. Headset has no plughw, so its hw name stays, and Loop has
  // only sysdefault. Aliases such as front or dmix for the same hardware are dropped, and
  // "default" is kept besides the cards.
  EXPECT_EQ(MediaDevice::alsaDevices(hints),
            (QStringList{"default", "plughw:CARD=PCH,DEV=0", "plughw:CARD=PCH,DEV=3", "hw:CARD=Headset,DEV=0",
                         "sysdefault:CARD=Loop"}));
  EXPECT_EQ(MediaDevice::alsaDevices({"lavrate", "default", "speexrate", "upmix", "pulse"}), QStringList{"default"});
  // With neither a card nor "default" among the hints the result is empty; no entry is made up.
  EXPECT_EQ(MediaDevice::alsaDevices({"lavrate", "speexrate", "upmix", "pulse", "jack"}), QStringList());
}

TEST(MediaDeviceAlsa, DescriptionsComeFromTheKernelsCardList) {
  // The kernel's directory is passed as a parameter, so this small copy under the test home stands
  // in for it.
  const QString proc = kvr::test::home() + "/asound";
  // The name in brackets is what CARD= is matched against, and the text after " - " on the same
  // line becomes the description.
  ASSERT_TRUE(kvr::test::writeFile(proc + "/cards",
                                   " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
                                   "                      HDA Intel PCH at 0xf7f10000 irq 32\n"
                                   " 1 [Headset        ]: USB-Audio - USB Headset\n"
                                   "                      Logitech USB Headset at usb-0000:00:14.0-2, full speed\n"));
  ASSERT_TRUE(kvr::test::writeFile(proc + "/card0/pcm0p/info", "card: 0\ndevice: 0\nid: ALC892 Analog\nname: ALC892 Analog\n"));
  // Playback and capture of device 0 have separate info files, pcm0p and pcm0c, and the device
  // type decides which name is appended.
  ASSERT_TRUE(kvr::test::writeFile(proc + "/card0/pcm0c/info", "card: 0\ndevice: 0\nname: ALC892 Capture\n"));
  EXPECT_EQ(MediaDevice::alsaDescription("plughw:CARD=PCH,DEV=0", MediaDevice::OutputDevice, proc),
            "HDA Intel PCH, ALC892 Analog");
  EXPECT_EQ(MediaDevice::alsaDescription("plughw:CARD=PCH,DEV=0", MediaDevice::InputDevice, proc),
            "HDA Intel PCH, ALC892 Capture");
  // No info file exists for card 1, so the card's name stands alone.
  EXPECT_EQ(MediaDevice::alsaDescription("hw:CARD=Headset,DEV=0", MediaDevice::InputDevice, proc), "USB Headset");
  // An unknown card falls back to the id itself, so a caller still has something to show.
  EXPECT_EQ(MediaDevice::alsaDescription("hw:CARD=Gone,DEV=0", MediaDevice::InputDevice, proc), "hw:CARD=Gone,DEV=0");
}

// No server answers: what Qt's ALSA back-end offers is filtered down to devices. (This machine
// may have no sound card at all; then only the default device is left, never a plugin alias.)
TEST(MediaDeviceAlsa, WithoutASoundServerNoPluginAliasIsListed) {
  // The address is a socket path that this test never creates, so a connection attempt fails.
  qputenv("PULSE_SERVER", QFile::encodeName("unix:" + kvr::test::home() + "/no-server"));
  for (auto type : {MediaDevice::InputDevice, MediaDevice::OutputDevice}) {
    SCOPED_TRACE(type);
    // The two lists run in parallel: descriptions in first, ids in second, matched by index.
    const QPair<QStringList, QStringList> list = MediaDevice::getDeviceList(type);
    ASSERT_EQ(list.first.size(), list.second.size());
    for (const QString& id : list.second) EXPECT_TRUE(id == "default" || id.contains("CARD=")) << id.toStdString();
    const int at = list.second.indexOf("default");
    if (at >= 0) EXPECT_EQ(list.first[at], "System default");
    for (const QAudioDeviceInfo& device : MediaDevice::availableDevices(type))
      EXPECT_TRUE(device.deviceName() == "default" || device.deviceName().contains("CARD="))
          << device.deviceName().toStdString();
  }
}
