/*
 * Runs the Tools singleton against real files below the test home folder, plus tables for screen
 * lookup, path texts and JSON. The helpers write sample folders and read whole trees back, so
 * copying and zipping are judged by file names and contents together. Failure cases check the
 * return value and often also what is left on disk.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <JlCompress.h>
#include <quazip.h>
#include <quazipfile.h>

#include "TSpdlog.h"
#include "TestEnv.h"
#include "Tools.h"

namespace {
Tools* tools() { return Tools::getInstance(); }

QString path(const QString& relative) { return kvr::test::home() + "/" + relative; }

// A failed ASSERT leaves just this helper. The test is marked as failed, but its body carries on
// after the call.
void put(const QString& relative, const QByteArray& data = "x") {
  ASSERT_TRUE(kvr::test::writeFile(path(relative), data));
}

// Every file below the folder, relative, with its content.
QMap<QString, QByteArray> tree(const QString& folder) {
  // Built on getFileNames, which FileTables shows to leave out hidden files. Two equal trees
  // therefore say nothing about hidden files or empty folders.
  QMap<QString, QByteArray> out;
  QHash<QString, QString> files;
  tools()->getFileNames(folder, files);
  for (auto it = files.cbegin(); it != files.cend(); ++it) out.insert(it.key(), kvr::test::readFile(it.value()));
  return out;
}

// Three files at three depths. FileTables and ZipRoundTrip spell out these names, so a change here
// needs the same change there.
void makeSampleFolder(const QString& folder) {
  put(folder + "/a.txt", "alpha");
  put(folder + "/sub/b.log", "beta");
  put(folder + "/sub/deeper/c.bin", QByteArray(5000, '\x07'));
}
}  // namespace

TEST(Tools, ScreenUnderPoint) {
  // Two screens side by side, a third below the first.
  const QList<QRect> screens{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}, {0, 1080, 1920, 1080}};
  // Right and bottom edges count as left + width and top + height, one more than QRect::right()
  // and bottom() give. Thus x = 1920 lies in both upper screens and the earlier one in the list
  // wins, while 3200 = 1920 + 1280 is the last column of the second. Points on no screen give 0.
  const struct {
    QPoint point;
    int index;
  } rows[] = {
      {{100, 100}, 0},  {{1920, 500}, 0},   // shared vertical edge: the left one
      {{1921, 500}, 1}, {{3200, 1024}, 1},  // one past the right and bottom edges still belongs
      {{3201, 500}, 0}, {{500, 1080}, 0},   // shared horizontal edge: the upper one
      {{500, 1081}, 2}, {{-1, -1}, 0},     {{9000, 9000}, 0},
  };
  for (const auto& row : rows)
    EXPECT_EQ(kvr::screenIndexAt(screens, row.point), row.index) << row.point.x() << "," << row.point.y();
  // An empty list also gives 0, so a caller must not use the result as an index without checking
  // the list.
  EXPECT_EQ(kvr::screenIndexAt({}, {1, 1}), 0);

  // On the real (single, off-screen) display a point off every screen uses the first one.
  EXPECT_EQ(tools()->getMouseDesktopInt({-10000, -10000}), 0);
  EXPECT_EQ(tools()->getNowAvailableRect({-10000, -10000}), tools()->getAvailableRect());
  EXPECT_EQ(tools()->getMainWindowRECT(), QRectF(0, 0, 0, 0));  // no window has the focus
}

TEST(Tools, PathTexts) {
  const struct {
    const char* in;
    const char* formatted;
    const char* name;
  } rows[] = {
      {"file:///home/u/a b.mp3", "/home/u/a b.mp3", "a b.mp3"},
      {"/plain/x.wav", "/plain/x.wav", "x.wav"},
      {"FILE:///x/y.mp3", "FILE:///x/y.mp3", "y.mp3"},  // case-sensitive
      {"", "", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(tools()->formatPath(row.in), row.formatted) << row.in;
    // The name is taken from the formatted path, so each row covers the two calls in sequence.
    EXPECT_EQ(tools()->getFileName(tools()->formatPath(row.in)), row.name) << row.in;
  }
}

TEST(Tools, FileTables) {
  makeSampleFolder("tbl");
  put("tbl/.hidden", "h");
  const QString folder = path("tbl");
  QHash<QString, QString> all;
  tools()->getFileNames(folder, all);
  // Keys are paths relative to the folder, subfolders included, and .hidden is absent.
  EXPECT_EQ(QSet<QString>(all.keyBegin(), all.keyEnd()), (QSet<QString>{"a.txt", "sub/b.log", "sub/deeper/c.bin"}));
  EXPECT_EQ(all.value("sub/b.log"), folder + "/sub/b.log");

  QHash<QString, QString> logs;
  // Filters count by their suffix: "x.log" lets b.log through, and a bare "bin" works too. The
  // trailing slash on the folder must not change the keys.
  tools()->getFileNames(folder + "/", logs, {"x.log", "bin"});
  EXPECT_EQ(QSet<QString>(logs.keyBegin(), logs.keyEnd()), (QSet<QString>{"sub/b.log", "sub/deeper/c.bin"}));

  // This overload takes wildcard patterns and returns a list of names instead of filling a table.
  EXPECT_EQ(tools()->getFileNames(folder, QStringList{"*.txt"}), QStringList{"a.txt"});
}

TEST(Tools, CopyFileAndFolder) {
  put("src/one.txt", "v1");
  const QDir target(path("dst"));
  // The source is a single file wrapped in a QDir, and the target is the folder to put it in. The
  // last argument allows overwriting.
  ASSERT_TRUE(tools()->copyDirectoryFiles(QDir(path("src/one.txt")), target, false));
  EXPECT_EQ(kvr::test::readFile(path("dst/one.txt")), "v1");

  put("src/one.txt", "v2");
  EXPECT_FALSE(tools()->copyDirectoryFiles(QDir(path("src/one.txt")), target, false));  // occupied
  EXPECT_EQ(kvr::test::readFile(path("dst/one.txt")), "v1");
  ASSERT_TRUE(tools()->copyDirectoryFiles(QDir(path("src/one.txt")), target, true));
  EXPECT_EQ(kvr::test::readFile(path("dst/one.txt")), "v2");

  makeSampleFolder("tree");
  // For a folder source, its contents land directly in the target, not in a "tree" folder below
  // it; otherwise the keys compared next would differ.
  ASSERT_TRUE(tools()->copyDirectoryFiles(QDir(path("tree")), QDir(path("copy")), false));
  EXPECT_EQ(tree(path("copy")), tree(path("tree")));

  EXPECT_FALSE(tools()->copyDirectoryFiles(QDir(path("tree")), QDir(path("no/such/parent")), false));
}

TEST(Tools, DeleteDirectoryRemovesOnlyTheFolder) {
  // The parent must survive even when it becomes empty (it may be a folder of the layout).
  makeSampleFolder("layout/victim");
  EXPECT_TRUE(tools()->deleteDirectory(path("layout/victim")));
  EXPECT_FALSE(QFileInfo::exists(path("layout/victim")));
  EXPECT_TRUE(QFileInfo(path("layout")).isDir());

  makeSampleFolder("hid");
  put("hid/.keep", "k");
  // False does not mean untouched: the visible files and subfolders are gone, and just the hidden
  // file and the folder holding it remain.
  EXPECT_FALSE(tools()->deleteDirectory(path("hid")));
  EXPECT_EQ(QDir(path("hid")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{".keep"});

  // A link inside the folder is removed, its target left alone.
  put("outside/precious.txt", "keep me");
  put("linked/x.txt");
  ASSERT_TRUE(QFile::link(path("outside"), path("linked/link")));
  EXPECT_TRUE(tools()->deleteDirectory(path("linked")));
  EXPECT_EQ(kvr::test::readFile(path("outside/precious.txt")), "keep me");

  EXPECT_FALSE(tools()->deleteDirectory(path("never")));

  put("f.txt");
  tools()->deleteFile(path("f.txt"));
  // The second call meets a file that is already gone and must simply return.
  tools()->deleteFile(path("f.txt"));
  EXPECT_FALSE(QFileInfo::exists(path("f.txt")));
}

TEST(Tools, CreateDirectory) {
  const QString log = path("app.log");
  // Registered before the calls below, so that their failure messages end up in the file this test
  // reads back.
  TSpdlog::registerLog(log.toUtf8().constData(), log.toUtf8().constData());
  EXPECT_TRUE(tools()->createDirectory(path("made")));
  EXPECT_TRUE(tools()->createDirectory(path("made/")));  // already there
  EXPECT_TRUE(tools()->createDirectory(path("made"), "inner"));
  EXPECT_TRUE(QFileInfo(path("made/inner")).isDir());
  // Just the last level is created. With "missing" and "a" both absent, the call fails instead of
  // building the whole chain.
  EXPECT_FALSE(tools()->createDirectory(path("missing/a/b")));
  EXPECT_FALSE(tools()->createDirectory(path("missing"), "x/y"));
  // Messages may still be buffered, so they are flushed before the file is read.
  TSpdlog::flushAll();
  const QString text = QString::fromUtf8(kvr::test::readFile(log));
  EXPECT_TRUE(text.contains("创建目录失败:path:" + path("missing/a/b")));
  EXPECT_TRUE(text.contains("创建目录失败:path:" + path("missing") + " dirname:x/y"));
}

TEST(Tools, ZipRoundTrip) {
  const struct {
    const char* name;
    const char* zip;
  } rows[] = {{"beside", "out/pack.zip"}, {"inside the folder", "data/pack.zip"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QDir(path("data")).removeRecursively();
    makeSampleFolder("data");
    // Taken before the stale archive is written. In the second row that archive lies inside "data"
    // and must not count as content.
    const QMap<QString, QByteArray> original = tree(path("data"));
    put(row.zip, "stale archive");  // an older archive at the target is replaced, not packed
    QDir().mkpath(path("out"));

    ASSERT_TRUE(tools()->zipGenerate(path("data"), path(row.zip)));
    QStringList entries = JlCompress::getFileList(path(row.zip));
    entries.sort();
    // Folders have entries of their own, ending in a slash. Sorting beforehand makes the
    // comparison independent of packing order, and pack.zip must be absent even when it lies in
    // the packed folder.
    EXPECT_EQ(entries, (QStringList{"a.txt", "sub/", "sub/b.log", "sub/deeper/", "sub/deeper/c.bin"}));

    // The first letter of the row name gives unpacked-b and unpacked-i. A new row needs a
    // different first letter, or it would unpack into a used folder.
    const QString unpacked = path(QString("unpacked-%1").arg(row.name[0]));
    const QStringList extracted = tools()->unzipGenerate(path(row.zip), unpacked);
    // Three files plus two folder entries.
    EXPECT_EQ(extracted.size(), 5);
    EXPECT_EQ(tree(unpacked), original);
  }
}

TEST(Tools, UnzipRefusesBrokenAndEscapingArchives) {
  // Begins with the signature of a zip entry, so looking at the first bytes is not enough to
  // reject it.
  put("broken.zip", "PK\x03\x04 not really a zip");
  EXPECT_TRUE(tools()->unzipGenerate(path("broken.zip"), path("out1")).isEmpty());
  EXPECT_TRUE(tools()->unzipGenerate(path("absent.zip"), path("out2")).isEmpty());

  {
    QuaZip zip(path("evil.zip"));
    ASSERT_TRUE(zip.open(QuaZip::mdCreate));
    // The harmless entry comes first, yet the result must be empty: one name leading out of the
    // target fails the whole call. Seen from "jail", ../escaped.txt is the path checked at the
    // end.
    for (const char* name : {"fine.txt", "../escaped.txt"}) {
      QuaZipFile file(&zip);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly, QuaZipNewInfo(name)));
      file.write("payload");
      file.close();
    }
    // Closing writes the central directory, without which the archive could not be opened for
    // reading.
    zip.close();
  }
  QDir().mkpath(path("jail"));
  EXPECT_TRUE(tools()->unzipGenerate(path("evil.zip"), path("jail")).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(path("escaped.txt")));
}

TEST(Tools, JsonToMap) {
  // Just a complete top-level object yields entries. An array, a text cut off midway and an empty
  // text all give an empty map, so callers cannot tell these from an empty object.
  const struct {
    const char* in;
    QVariantMap out;
  } rows[] = {
      {R"({"retcode":1,"data":{"url":"u"},"名":"值"})",
       {{"retcode", 1}, {"data", QVariantMap{{"url", "u"}}}, {"名", "值"}}},
      {R"([{"a":1}])", {}},
      {R"({"a":)", {}},
      {"", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(tools()->getJsonToMap(QString::fromUtf8(row.in)), row.out) << row.in;
}
