/*
 * Checks how DirHelper picks its data root, creates the folder layout below it, moves it and
 * remembers it in the user settings. The root stored under KVR_APP_DATA is the shared state: cases
 * set it before constructing a TestDirHelper, and read it back after a move. When a folder cannot
 * be created the process ends, so those cases run in a child process through death tests.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include "DirHelper.h"
#include "TestEnv.h"

namespace {
// QSettings cannot be copied, so this relies on C++17 building the returned object directly in the
// caller. Each call opens the store anew, and a temporary saves its change when its statement
// ends.
QSettings userSetting() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "tessarin", "kelvorin"); }

// Paths relative to the root. A folder added to the layout must be listed here to have its
// creation and permissions checked.
const char* const kLayout[] = {"log", "log/media", "log/trtc", "log/agora", "config",
                               "record", "dump", "db", "download", "cefCache"};

// DirHelper is a process-wide singleton; a test subclass gives each case its own instance.
struct TestDirHelper : DirHelper {};
}  // namespace

TEST(DirHelper, FreshMachineCreatesLayoutUnderConfigLocationAndStoresIt) {
  // Guards the premise: with a root already stored, the default location would not be put to the
  // test.
  EXPECT_FALSE(userSetting().contains("KVR_APP_DATA"));
  TestDirHelper dirs;
  const QString root = kvr::test::home() + "/.config/tessarin/kelvorin";
  EXPECT_EQ(dirs.getAppData(), root);
  EXPECT_EQ(userSetting().value("KVR_APP_DATA").toString(), root);
  for (const char* folder : kLayout) EXPECT_TRUE(QFileInfo(root + "/" + folder).isDir()) << folder;
  // The update folder is not part of the layout and must not appear merely because its path is
  // known.
  EXPECT_FALSE(QFileInfo::exists(dirs.updatePath()));
  EXPECT_EQ(dirs.logPathWithTRtc(), dirs.logPath() + "/trtc");
  EXPECT_EQ(dirs.cefCachePath(), root + "/cefCache");
}

TEST(DirHelper, StoredRootIsUsedAndExistingFoldersKept) {
  const QString root = kvr::test::home() + "/elsewhere/data";
  userSetting().setValue("KVR_APP_DATA", root);
  // Puts a file into a layout folder beforehand, to show that setting up the layout leaves
  // existing content alone.
  kvr::test::writeFile(root + "/log/keep.txt", "x");
  TestDirHelper dirs;
  EXPECT_EQ(dirs.getCurrentDirPath(), root);
  EXPECT_EQ(kvr::test::readFile(root + "/log/keep.txt"), "x");
  for (const char* folder : kLayout) EXPECT_TRUE(QFileInfo(root + "/" + folder).isDir()) << folder;
}

TEST(DirHelper, ChangeDirPath) {
  TestDirHelper dirs;
  const QString target = kvr::test::home() + "/moved";
  QDir().mkpath(target);
  // The argument may be a file URL. The move goes to a "kelvorin" folder inside the chosen one,
  // and repeating it with the same target must not nest a second "kelvorin".
  EXPECT_TRUE(dirs.changeDirPath("file://" + target));
  EXPECT_EQ(dirs.getAppData(), target + "/kelvorin");
  EXPECT_EQ(userSetting().value("KVR_APP_DATA").toString(), target + "/kelvorin");
  EXPECT_TRUE(QFileInfo(target + "/kelvorin/cefCache").isDir());
  EXPECT_TRUE(dirs.changeDirPath("file://" + target));
  EXPECT_EQ(dirs.getAppData(), target + "/kelvorin");

  // The path with Chinese characters is refused by returning false, and the root stays where the
  // last accepted move put it.
  EXPECT_FALSE(dirs.changeDirPath(kvr::test::home() + "/课程"));
  EXPECT_EQ(dirs.getAppData(), target + "/kelvorin");

  dirs.resetMainPath();
  EXPECT_EQ(dirs.getAppData(), kvr::test::home() + "/.config/tessarin/kelvorin");
}

TEST(DirHelperDeathTest, UncreatableRootEndsWithFatalLineAndCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const QString blocker = kvr::test::home() + "/blocker";
  kvr::test::writeFile(blocker, "a file, not a folder");
  // A path below a regular file can never be created, which makes the failure certain on any
  // machine.
  userSetting().setValue("KVR_APP_DATA", blocker + "/data");
  userSetting().sync();
  // The process leaves by an ordinary exit with code 0, so the line on stderr is what tells this
  // end from a normal one.
  EXPECT_EXIT({ TestDirHelper dirs; }, ::testing::ExitedWithCode(0), "Fatal:create dir error main path");
  // A bad root is never what a later start reads as created.
  EXPECT_FALSE(QFileInfo::exists(blocker + "/data"));
}

TEST(DirHelperDeathTest, UncreatableFolderOfTheLayoutEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const QString root = kvr::test::home() + "/root";
  // The root itself can be made here, so the message must name the record folder and not the main
  // path.
  kvr::test::writeFile(root + "/record", "a file where the folder belongs");
  userSetting().setValue("KVR_APP_DATA", root);
  userSetting().sync();
  EXPECT_EXIT({ TestDirHelper dirs; }, ::testing::ExitedWithCode(0), "Fatal:create dir error record path");
}

TEST(DirHelper, LayoutIsForItsOwnerOnly) {
  TestDirHelper dirs;
  const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                          QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
  const QString root = dirs.getAppData();
  EXPECT_EQ(QFileInfo(root).permissions() & others, 0) << root.toStdString();
  for (const char* folder : kLayout) {
    const QFileInfo f(root + "/" + folder);
    // The owner needs all three bits, since without the execute bit a folder cannot be entered;
    // mode 0700 meets both checks.
    EXPECT_EQ(f.permissions() & owner, owner) << folder;
    EXPECT_EQ(f.permissions() & others, 0) << folder;
  }
  // A moved root is made the same way.
  ASSERT_TRUE(dirs.changeDirPath(kvr::test::home() + "/moved"));
  for (const char* folder : kLayout)
    EXPECT_EQ(QFileInfo(dirs.getAppData() + "/" + folder).permissions() & others, 0) << folder;
}

TEST(DirHelperDeathTest, MovingToAnUncreatableRootKeepsTheOldOneStored) {
  // Forked: the child writes the setting into this test's own HOME, where it can be read after.
  GTEST_FLAG_SET(death_test_style, "fast");
  TestDirHelper dirs;
  const QString old = dirs.getAppData();
  const QString blocker = kvr::test::home() + "/blocker";
  kvr::test::writeFile(blocker, "a file, not a folder");
  EXPECT_EXIT(dirs.changeDirPath(blocker), ::testing::ExitedWithCode(0), "Fatal:create dir error main path");
  // The new root may be stored only once it has been created. Stored earlier, it would make each
  // later start end with the same fatal line.
  EXPECT_EQ(userSetting().value("KVR_APP_DATA").toString(), old);
}

// Runs this same test program again for a single death test, with an empty folder as its temporary
// directory, and expects that folder to be empty afterwards.
TEST(TestSupport, DeathTestsLeaveNoTemporaryHomeBehind) {
  const QString tmp = kvr::test::home() + "/tmp";
  QDir().mkpath(tmp);
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TMPDIR", tmp);
  env.remove("KVR_TEST_PARENT_HOME");  // as ctest starts a test
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=DirHelperDeathTest.UncreatableFolderOfTheLayoutEnds"});
  ASSERT_TRUE(child.waitForFinished(120000));
  // Checked first, because a child that failed early could leave the folder empty without proving
  // anything.
  EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
  // Hidden entries are listed too, so a leftover whose name starts with a dot is also found.
  EXPECT_EQ(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}
