/*
 * Exercises TSpdlog through the file it writes: a test registers the app log, writes through the
 * per-area entries, then reads the lines back. Registration makes that log the one getInstance()
 * returns without a name, while unknown names lead to a fallback that has no file. Registering a
 * taken name is refused, so registerAppLog succeeds only where its path is not yet registered.
 * Info lines may stay buffered, so most tests call flushAll before reading.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include "TSpdlog.h"
#include "TestEnv.h"

namespace {
// The path serves as both the log's name and its file. The toUtf8() temporaries live until the end
// of the full expression, so both pointers stay valid during the call.
QString registerAppLog() {
  const QString file = kvr::test::home() + "/app.log";
  EXPECT_TRUE(TSpdlog::registerLog(file.toUtf8().constData(), file.toUtf8().constData()));
  return file;
}
// Skipping empty parts drops the piece after the final newline, so the list size equals the number
// of non-empty lines.
QStringList fileLines(const QString& file) {
  return QString::fromUtf8(kvr::test::readFile(file)).split('\n', Qt::SkipEmptyParts);
}
// Captures level, area and text: avInfo("a\nb") gives "info", "AV_Type" and "ab". Two blanks
// follow the colon.
const QRegularExpression kLine(
    R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[thread \d+\]\[(info|warning|error|critical)\] :  \[(\w+)\] (.*)$)");
}  // namespace

TEST(TSpdlog, RegistryLookups) {
  TSpdlog* fallback = TSpdlog::getInstance();
  EXPECT_EQ(TSpdlog::getInstance("systemStatus"), fallback);
  EXPECT_FALSE(fallback->hasLogger());  // console only, no stray file
  const QString file = registerAppLog();
  TSpdlog* app = TSpdlog::getInstance();
  EXPECT_NE(app, fallback);
  EXPECT_EQ(TSpdlog::getInstance(file.toUtf8().constData()), app);
  EXPECT_EQ(TSpdlog::getInstance("systemStatus"), fallback);
  // A taken name is refused even with another file, and the first registration stays in force.
  EXPECT_FALSE(TSpdlog::registerLog(file.toUtf8().constData(), "/tmp/other.log"));
  EXPECT_EQ(TSpdlog::getInstance(), app);
  EXPECT_TRUE(TSpdlogAssistant::getTypeName(static_cast<KVRLogType>(9)).isEmpty());
}

TEST(TSpdlog, LineFormatsPerEntry) {
  const QString file = registerAppLog();
  TSpdlog* log = TSpdlog::getInstance();
  log->avInfo("a\nb");
  log->avError("c\nd");
  // Placeholders in the message have to reach the file literally, not be treated as a format
  // string.
  log->netWarn("net {} %s");
  log->otherError("其他");
  log->uiClick("click");
  const QStringList lines = fileLines(file);
  // Five calls give six lines: avInfo joins its text to "ab", while avError keeps its break and
  // puts "d" on a line of its own, marked by the null level below.
  ASSERT_EQ(lines.size(), 6);
  const struct {
    const char* level;
    const char* area;
    const char* text;
  } rows[] = {{"info", "AV_Type", "ab"},         {"error", "AV_Type", "c"},         {nullptr, nullptr, "d"},
              {"warning", "NET_Type", "net {} %s"}, {"error", "Other_Type", "其他"}, {"info", "UI_Click", "click"}};
  for (int i = 0; i < 6; ++i) {
    if (!rows[i].level) {
      EXPECT_EQ(lines[i], rows[i].text);  // a kept break starts a line without the prefix
      continue;
    }
    const auto m = kLine.match(lines[i]);
    ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
    EXPECT_EQ(m.captured(1), rows[i].level);
    EXPECT_EQ(m.captured(2), rows[i].area);
    EXPECT_EQ(m.captured(3), QString::fromUtf8(rows[i].text));
  }
}

TEST(TSpdlog, ErrorsReachTheFileAtOnceInfoOnFlush) {
  const QString file = registerAppLog();
  TSpdlog* log = TSpdlog::getInstance();
  log->otherInfo("first");
  log->otherError("second");
  EXPECT_EQ(fileLines(file).size(), 2);  // the error flushed the info before it
  log->netInfo("third");
  TSpdlog::flushAll();
  // The count is taken after flushAll, so the test does not demand that an info line stays
  // buffered until then.
  EXPECT_EQ(fileLines(file).size(), 3);
}

TEST(TSpdlog, ManyThreadsWriteWholeLines) {
  const QString file = registerAppLog();
  std::vector<std::thread> threads;
  // The lambda copies t; by reference, a thread would read the loop variable while it changes.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 300; ++i) {
        TSpdlog::getInstance()->avWarn(QStringLiteral("t%1 line %2 ").arg(t).arg(i) + QString(40, 'x'));
        // Mixes lookups of an unregistered name with the writes, so the registry is read from
        // eight threads at once.
        TSpdlog::getInstance("systemStatus");
      }
    });
  for (auto& th : threads) th.join();
  TSpdlog::flushAll();
  const QStringList lines = fileLines(file);
  // 2400 lines: torn or interleaved writes would change the count or break the pattern.
  ASSERT_EQ(lines.size(), 8 * 300);
  for (const QString& line : lines) ASSERT_TRUE(kLine.match(line).hasMatch()) << line.toStdString();
}

TEST(TSpdlog, CredentialsAreMaskedInEveryEntry) {
  const QString file = registerAppLog();
  TSpdlog* log = TSpdlog::getInstance();
  // The neighbouring userID and room values must survive, so masking has to replace the secret
  // value and not the whole line.
  log->otherInfo(R"(recv H5:user://{"userID":"7","token":"s3cr3t-token"})");
  log->netError("GET /x?sig=abcdef&room=1");
  log->uiClick("plain click");
  TSpdlog::flushAll();
  const QString text = QString::fromUtf8(kvr::test::readFile(file));
  EXPECT_FALSE(text.contains("s3cr3t-token"));
  EXPECT_FALSE(text.contains("abcdef"));
  EXPECT_TRUE(text.contains(R"("userID":"7")"));
  EXPECT_TRUE(text.contains("room=1"));
  EXPECT_TRUE(text.contains("plain click"));
}

TEST(TSpdlog, ConsoleOffStillWritesTheFile) {
  const QString file = registerAppLog();
  // Static because the handler is a plain function pointer, so its lambda cannot capture a local.
  static QStringList console;
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { console << m; });
  // Turns off debug output of Qt's default category, so the first line reaches the file but not
  // the handler.
  QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
  TSpdlog::getInstance()->netInfo("quiet line");
  QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
  TSpdlog::getInstance()->netInfo("echoed line");
  qInstallMessageHandler(previous);
  TSpdlog::flushAll();
  const QStringList lines = fileLines(file);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].endsWith(" [NET_Type] quiet line"));
  EXPECT_TRUE(lines[1].endsWith(" [NET_Type] echoed line"));
  ASSERT_EQ(console.size(), 1);
  EXPECT_TRUE(console[0].contains("[netInfo]") && console[0].contains("echoed line"));
}

TEST(TSpdlog, LogFileIsForItsOwnerOnly) {
  const QString file = registerAppLog();
  TSpdlog::getInstance()->otherError("line");
  // Clears the owner's read and write bits and expects nothing to remain; mode 0644 would leave
  // the group and other read bits.
  EXPECT_EQ(QFileInfo(file).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                               QFileDevice::WriteUser),
            0);
}
