/*
 * Runs the start-up steps one by one against a test home directory, the shared KVRConfig and a
 * local HTTP server: removing directory trees, choosing the render mode, clearing the browser
 * cache and preparing the arguments. The configuration, environment variables and scene-graph back
 * end are process-wide, so each case sets the values it depends on first. The cache cases follow
 * one path: store an id, fill the cache, let the server answer in some way, then look at what is
 * left on disk and in the configuration.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QQuickWindow>
#include <QSettings>

#include "DirHelper.h"
#include "KVRConfig.h"
#include "LocalHttpServer.h"
#include "StartupSteps.h"
#include "TSpdlog.h"
#include "TestEnv.h"

using kvr::test::LocalHttpServer;

TEST(RmDir, RemovesHiddenEntriesAndNeverFollowsLinks) {
  const QString home = kvr::test::home();
  const QString outside = home + "/outside";
  kvr::test::writeFile(outside + "/precious.txt", "keep");
  const QString tree = home + "/tree";
  kvr::test::writeFile(tree + "/.hidden", "h");
  kvr::test::writeFile(tree + "/a/.b/c/deep.txt", "d");
  kvr::test::writeFile(tree + "/a/file", "f");
  QFile::link(outside, tree + "/a/link-to-dir");
  QFile::link(outside + "/precious.txt", tree + "/link-to-file");
  QFile::link(home + "/nowhere", tree + "/dangling");

  EXPECT_TRUE(rmDir(tree));
  EXPECT_FALSE(QFileInfo::exists(tree));
  EXPECT_EQ(kvr::test::readFile(outside + "/precious.txt"), "keep");
  EXPECT_TRUE(rmDir(home + "/does-not-exist"));
}

// The text after "Model Name:" is stored trimmed, and output without that label is stored whole.
// "SOFT" comes either from the MacBook Air model or from the second probe reporting software-only
// GL; the other rows give "GL".
TEST(CheckHardwareVersion, StoresModelAndRenderMode) {
  const struct {
    const char* output;
    bool softwareOnlyGL;
    const char* model;
    const char* render;
  } rows[] = {
      {"      Model Name: MacBook Air\n", false, "MacBook Air", "SOFT"},
      {"      Model Name: MacBook Pro\n", false, "MacBook Pro", "GL"},
      {"no model here", false, "no model here", "GL"},
      {"", false, "", "GL"},
      {"Standard PC (Q35 + ICH9, 2009)", true, "Standard PC (Q35 + ICH9, 2009)", "SOFT"},  // no GPU
  };
  for (const auto& row : rows) {
    KVRConfig* config = KVRConfig::getInstance();
    // A stored model would stop the probe, so it is emptied before each row.
    config->setMacModel("");
    check_hardwareVersion([&] { return QByteArray(row.output); }, [&] { return row.softwareOnlyGL; });
    EXPECT_EQ(config->getMacModel(), row.model);
    EXPECT_EQ(config->getQMLRender(), row.render) << row.output;
  }
  // A stored model keeps the probe from running again.
  KVRConfig::getInstance()->setMacModel("MacBook Pro");
  bool ran = false;
  check_hardwareVersion([&] {
    ran = true;
    return QByteArray("Model Name: MacBook Air");
  });
  EXPECT_FALSE(ran);
}

// Uses the built-in probes on the machine at hand, so only a non-empty model can be expected, not
// a certain one.
TEST(CheckHardwareVersion, DefaultProbeGivesANonEmptyModel) {
  KVRConfig::getInstance()->setMacModel("");
  check_hardwareVersion();
  EXPECT_FALSE(KVRConfig::getInstance()->getMacModel().isEmpty());
}

// Points the page address at a local server, so the id is fetched from /qt4/libs/guid.txt there.
// Each case sets the reply for that path and the stored id before it calls initClearCache().
class ClearCache : public ::testing::Test {
 protected:
  void SetUp() override {
    KVRConfig* config = KVRConfig::getInstance();
    config->setClearBrowserStatus(false);
    QSettings(DirHelper::getInstance()->configPath() + "/config.ini", QSettings::IniFormat);
    config->setMainUrlMode(1);
    // The page address points at the local service.
    QSettings s(DirHelper::getInstance()->configPath() + "/config.ini", QSettings::IniFormat);
    // The address is written through a separate QSettings on the same config.ini, after the
    // configuration has saved its own values.
    config->sync();
    s.setValue("Browser/MainUrl", server.baseUrl() + "qt4/");
    s.sync();
    cache = DirHelper::getInstance()->cefCachePath() + "/Cache";
  }
  // One file stands for a filled cache. It has to be written again after a run that removed the
  // directory.
  void fillCache() { kvr::test::writeFile(cache + "/entry", "cached"); }
  LocalHttpServer server;
  QString cache;
};

TEST_F(ClearCache, ChangedIdRemovesPageCacheAndStoresId) {
  LocalHttpServer::Reply r;
  r.body = "guid-2";
  server.route("GET", "/qt4/libs/guid.txt", r);
  KVRConfig::getInstance()->setH5Guid("guid-1");
  fillCache();
  initClearCache();
  EXPECT_FALSE(QFileInfo::exists(cache));
  EXPECT_EQ(KVRConfig::getInstance()->getH5Guid(), "guid-2");

  fillCache();
  initClearCache();  // same id: the cache stays
  EXPECT_TRUE(QFileInfo::exists(cache + "/entry"));
}

// With no answer the id counts as empty: it differs from "guid-1", so the cache goes and "" is
// stored. The next failure compares "" with "" and keeps the cache, so working offline does not
// empty it at each start.
TEST_F(ClearCache, UnreachableServiceRemovesOnceThenNever) {
  LocalHttpServer::Reply drop;
  drop.drop = true;
  server.route("GET", "/qt4/libs/guid.txt", drop);
  KVRConfig::getInstance()->setH5Guid("guid-1");
  fillCache();
  initClearCache();
  EXPECT_FALSE(QFileInfo::exists(cache));
  EXPECT_EQ(KVRConfig::getInstance()->getH5Guid(), "");
  fillCache();
  initClearCache();
  EXPECT_TRUE(QFileInfo::exists(cache + "/entry"));
}

// An answer of 50 MB is refused as an id and, unlike no answer at all, changes nothing. 128
// characters are still accepted, which clears the cache and stores the new id.
TEST_F(ClearCache, OverlongIdKeepsTheStoredIdAndTheCache) {
  LocalHttpServer::Reply big;
  big.body = QByteArray(50 * 1024 * 1024, 'g');
  server.route("GET", "/qt4/libs/guid.txt", big);
  KVRConfig::getInstance()->setH5Guid("guid-1");
  fillCache();
  initClearCache();
  EXPECT_TRUE(QFileInfo::exists(cache + "/entry"));
  EXPECT_EQ(KVRConfig::getInstance()->getH5Guid(), "guid-1");
  // Saved first, so the size on disk shows whether the huge body got into the file.
  KVRConfig::getInstance()->sync();
  EXPECT_LT(QFileInfo(DirHelper::getInstance()->configPath() + "/config.ini").size(), 64 * 1024);

  // The longest id taken.
  LocalHttpServer::Reply longest;
  longest.body = QByteArray(128, 'h');
  server.route("GET", "/qt4/libs/guid.txt", longest);
  initClearCache();
  EXPECT_FALSE(QFileInfo::exists(cache));
  EXPECT_EQ(KVRConfig::getInstance()->getH5Guid(), QString(128, 'h'));
}

// The general limit is set to 600000 ms and the bound below is 60000, so this passes only if the
// id request has a shorter limit of its own. The single request shows that the wait is not
// repeated.
TEST_F(ClearCache, SilentPageHostHoldsStartUpOnlyBriefly) {
  // The general HTTP limit is far longer than this test may take.
  kvr::test::writeFile(DirHelper::getInstance()->getAppData() + "/deployment.ini", "[Http]\nTimeoutMs=600000\n");
  LocalHttpServer::Reply hang;
  hang.hang = true;
  server.route("GET", "/qt4/libs/guid.txt", hang);
  KVRConfig::getInstance()->setH5Guid("guid-1");
  QElapsedTimer clock;
  clock.start();
  initClearCache();
  EXPECT_LT(clock.elapsed(), 60000);  // 3 s; the margin is for a loaded machine
  EXPECT_EQ(server.requestCount("/qt4/libs/guid.txt"), 1);
  EXPECT_EQ(KVRConfig::getInstance()->getH5Guid(), "");  // no answer counts as unreachable
}

// With the flag set, the whole browser cache directory goes, not just its "Cache" part, along with
// two directories under the current directory path. The flag is reset, so the next start does not
// clear again.
TEST_F(ClearCache, ClearFlagRemovesWholeBrowserCacheAndResets) {
  KVRConfig::getInstance()->setClearBrowserStatus(true);
  const QString root = DirHelper::getInstance()->getCurrentDirPath();
  kvr::test::writeFile(DirHelper::getInstance()->cefCachePath() + "/Local Storage/x", "x");
  kvr::test::writeFile(root + "/cache/y", "y");
  kvr::test::writeFile(root + "/QtWebEngine/z", "z");
  initClearCache();
  EXPECT_FALSE(QFileInfo::exists(DirHelper::getInstance()->cefCachePath()));
  EXPECT_FALSE(QFileInfo::exists(root + "/cache"));
  EXPECT_FALSE(QFileInfo::exists(root + "/QtWebEngine"));
  EXPECT_FALSE(KVRConfig::getInstance()->getClearBrowserFlag());
}

// The pointers are compared, not the text: the vector refers to the caller's strings, which must
// outlive it. Two arguments give three entries because of the closing null.
TEST(StartupSteps, ConfigWebParamCopiesArguments) {
  char a0[] = "kelvorin", a1[] = "--flag";
  char* argv[] = {a0, a1};
  const auto copy = configWebParam(2, argv);
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy[0], argv[0]);
  EXPECT_EQ(copy[1], argv[1]);
  EXPECT_EQ(copy[2], nullptr);  // argv[argc], as every reader of the vector may expect
  EXPECT_EQ(startTimeLine(1234), "K_V_R_S app_start_time 1234");
}

TEST(StartupSteps, ConfigWebParamBoundsSoftwareRasterThreadsUnlessSet) {
  char a0[] = "kelvorin";
  char* argv[] = {a0};
  // Removed first, so a value from the surrounding environment cannot hide the default of 4. A
  // value already set, here 2, is left alone.
  qunsetenv("LP_NUM_THREADS");
  configWebParam(1, argv);
  EXPECT_EQ(qgetenv("LP_NUM_THREADS"), "4");
  qputenv("LP_NUM_THREADS", "2");
  configWebParam(1, argv);
  EXPECT_EQ(qgetenv("LP_NUM_THREADS"), "2");
  qunsetenv("LP_NUM_THREADS");
}

TEST(StartupSteps, ConfigWebParamAppliesTheSoftwareRenderSetting) {
  char a0[] = "kelvorin";
  char* argv[] = {a0};
  KVRConfig::getInstance()->setQMLRender("GL");
  configWebParam(1, argv);
  EXPECT_NE(QQuickWindow::sceneGraphBackend(), "software");
  // Last: the scene-graph back end cannot be set back within a process.
  KVRConfig::getInstance()->setQMLRender("SOFT");
  configWebParam(1, argv);
  EXPECT_EQ(QQuickWindow::sceneGraphBackend(), "software");
}
