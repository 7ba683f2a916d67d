// The player bar of the main window plays an MP3 file into a ZEGO room on a local room server:
// the peer in the room hears the file's tone, and the bar ends the playback by itself.

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRegularExpression>
#include <memory>

#include "DirHelper.h"
#include "JanusServer.h"
#include "KVRZgRtc.h"
#include "KvrQmlResources.h"
#include "RtcTestUtil.h"
#include "TestEnv.h"
#include "ToneFiles.h"
#include "ZegoAdapter.h"

TEST(PlayerBarZego, MediaFilePlaysIntoTheClassAndStopsAtItsEnd) {
  kvr::initQmlResources();
  rtctest::ZegoTeacherAndStudent room;
  ASSERT_TRUE(room.start("lesson-player"));
  KVRZgRtc& provider = *room.provider;
  kvr::test::RtcPeerProcess& peer = *room.peer;

  const QString file = kvr::test::writeToneMp3(kvr::test::home(), 660, 4000);
  ASSERT_FALSE(file.isEmpty());

  QQmlEngine engine;
  engine.rootContext()->setContextProperty(QStringLiteral("zgRtcEngine"), &provider);
  QQmlComponent infoComponent(&engine);
  infoComponent.setData("import QtQml 2.15\nQtObject { function getUseMediaType() { return 4 } }", QUrl());
  std::unique_ptr<QObject> info(infoComponent.create());
  ASSERT_TRUE(info);
  QQmlComponent barComponent(&engine, QUrl(QStringLiteral("qrc:/kvr_controls/KVRAudioPlayerView.qml")));
  std::unique_ptr<QObject> bar(barComponent.create());
  ASSERT_TRUE(bar) << barComponent.errorString().toStdString();
  bar->setProperty("userInfo", QVariant::fromValue(info.get()));
  bar->setProperty("filePath", file);
  QMetaObject::invokeMethod(bar.get(), "setTitle", Q_ARG(QVariant, QStringLiteral("tone.mp3")));
  QMetaObject::invokeMethod(bar.get(), "playClicked");
  EXPECT_TRUE(bar->property("isPlaying").toBool());

  EXPECT_TRUE(peer.waitForLine(QRegularExpression("^tone (65\\d|66\\d|670) ")).hasMatch())
      << peer.lines().join('\n').toStdString();
  ASSERT_TRUE(kvr::test::waitFor([&] { return bar->property("totalTime").toInt() == 4; }, 15000))
      << bar->property("totalTime").toInt();
  // The bar's own timer ends the playback at the file's end and keeps its length shown: the
  // provider never reports the last second, it forgets the file when it ends.
  ASSERT_TRUE(kvr::test::waitFor([&] { return !bar->property("isPlaying").toBool(); }, 20000));
  EXPECT_EQ(bar->property("state").toString(), QStringLiteral("play"));
  EXPECT_EQ(bar->property("totalTime").toInt(), 4);
  EXPECT_EQ(provider.getCurrentPos(), QStringList({"0", "0"}));

  bar.reset();
  provider.logoutRoom();
  provider.release();
  peer.command("quit");
}
