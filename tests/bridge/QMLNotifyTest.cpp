#include <functional>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "QMLNotify.h"

namespace {
QJsonObject parse(const QString& text) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
  return doc.object();
}
}  // namespace

TEST(QMLNotify, BuildersProduceFuncAndOrderedParams) {
  QMLNotify* n = QMLNotify::getInstance();
  const struct {
    const char* name;
    std::function<QString()> build;
    const char* func;
    QJsonArray param;
  } rows[] = {
      {"quit", [n] { return n->callH5_quitClassRoom(); }, "jsQuitRoomNotify", {""}},
      {"mic on", [n] { return n->callH5_jsNotifyMicStatus(true); }, "jsDeviceStatusNotify", {"ON", "mic"}},
      {"speaker off",
       [n] { return n->callH5_jsNotifySpeakerStatus(false); },
       "jsDeviceStatusNotify",
       {"OFF", "speaker"}},
      {"camera on", [n] { return n->callH5_jsNotifyCameraStatus(true); }, "jsDeviceStatusNotify", {"ON", "camera"}},
      {"height only", [n] { return n->callH5_jsVideoHeightWidth(480, 0); }, "jsVideoHeight", {480}},
      {"negative width", [n] { return n->callH5_jsVideoHeightWidth(480, -3); }, "jsVideoHeight", {480}},
      {"height width", [n] { return n->callH5_jsVideoHeightWidth(480, 640); }, "jsVideoHeight", {480, 640}},
      {"device problem", [n] { return n->callH5_jsDeviceOpenProblem(); }, "jsDeviceOpenProblem", {""}},
      {"date", [n] { return n->callH5_jsDateTime(); }, "jsDateTime", {""}},
      {"go out", [n] { return n->callH5_jsGoOutClassRomm(); }, "goOutClassRoom", {""}},
      {"download", [n] { return n->callH5_H5downloadState("Completed"); }, "h5DownloadState", {"Completed"}},
      {"delay", [n] { return n->callH5_jsDelay(11, 22, 33); }, "jsFunPingTcp", {11, 22, 33}},
      {"alert", [n] { return n->callH5_alert("a\"b"); }, "alert", {"a\"b"}},
      {"screen", [n] { return n->callH5_jsFunScreen("http://x/y.png"); }, "jsFunScreen", {"http://x/y.png"}},
      {"audio url: address then token",
       [n] { return n->callH5_jsTransferAudioURL("T", "A"); },
       "jsTransferAudioURL",
       {"A", "T"}},
      {"progress: kind, value, token",
       [n] { return n->callH5_jsUploadProcessNotify("T", "upload_progress", "50"); },
       "jsUploadProcessNotify",
       {"upload_progress", "50", "T"}},
      {"upload fail",
       [n] { return n->callH5_jsUploadProcessNotify("T", "upload_audio_fail", ""); },
       "jsUploadProcessNotify",
       {"upload_audio_fail", "", "T"}},
      {"toast", [n] { return n->callH5_fromCtoast("锁屏", "warn", 2000); }, "fromCtoast", {"锁屏", "warn", 2000}},
      {"cping", [n] { return n->callH5_cping("p"); }, "cping", {"p"}},
      {"update success", [n] { return n->callH5_jsFunUpdateBack("success"); }, "jsFunUpdateBack", {"success", "true"}},
      {"update error", [n] { return n->callH5_jsFunUpdateBack("error"); }, "jsFunUpdateBack", {"error", "false"}},
      {"update other",
       [n] { return n->callH5_jsFunUpdateBack("Success"); },
       "jsFunUpdateBack",
       {"download", "Success"}},
      {"update progress", [n] { return n->callH5_jsFunUpdateBack("42"); }, "jsFunUpdateBack", {"download", "42"}},
      {"message box",
       [n] { return n->callqml_MessageBox("a", "b", 3, "d", "e"); },
       "MessageBox",
       {"a", "b", 3, "d", "e"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QString text = row.build();
    const QJsonObject object = parse(text);
    EXPECT_EQ(object.size(), 2);
    EXPECT_EQ(object.value("func").toString(), QString::fromUtf8(row.func));
    EXPECT_EQ(object.value("param").toArray(), row.param);
    // Qt's indented layout: "func" first, four-space indentation, trailing newline.
    EXPECT_TRUE(text.startsWith("{\n    \"func\": ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("}\n"));
  }
}

TEST(QMLNotify, SettingIsAWholeStatement) {
  const QString text = QMLNotify::getInstance()->callH5_jsSetting("writingPad", true);
  ASSERT_TRUE(text.startsWith("jsFunCtrl(")) << text.toStdString();
  ASSERT_TRUE(text.endsWith(")"));
  const QString body = text.mid(10, text.size() - 11);
  EXPECT_TRUE(body.contains("\n    \"writingPad\": true"));
  EXPECT_EQ(parse(body), (QJsonObject{{"writingPad", true}}));
  // A key with quotes stays one JSON member name.
  const QString odd = QMLNotify::getInstance()->callH5_jsSetting("a\");x(\"", false);
  EXPECT_EQ(parse(odd.mid(10, odd.size() - 11)), (QJsonObject{{"a\");x(\"", false}}));
}

TEST(QMLNotify, EmittersCarryTheCall) {
  QMLNotify* n = QMLNotify::getInstance();
  QStringList h5, qml;
  QObject::connect(n, &QMLNotify::sgNotifyH5, [&](const QString& json) { h5 << json; });
  QObject::connect(n, &QMLNotify::sgNotifyQML, [&](const QString& json) { qml << json; });
  n->triggerSgNotifyH5("x");
  n->triggerSgNotifyQML("y");
  n->jsonFromCtoast("hello");
  n->jsonFromCtoast("bye", "error", 10);
  ASSERT_EQ(h5.size(), 3);
  EXPECT_EQ(h5[0], "x");
  EXPECT_EQ(parse(h5[1]).value("param").toArray(), (QJsonArray{"hello", "info", 1500}));
  EXPECT_EQ(parse(h5[2]).value("param").toArray(), (QJsonArray{"bye", "error", 10}));
  EXPECT_EQ(qml, QStringList{"y"});
}

TEST(QMLNotify, LogUploadGoesToTheInstalledUploader) {
  QMLNotify* n = QMLNotify::getInstance();
  n->jsonUploadLogZip();  // none installed yet: nothing happens
  int uploads = 0;
  n->setLogUploader([&] { ++uploads; });
  QMetaObject::invokeMethod(n, "jsonUploadLogZip");  // as QML calls it
  EXPECT_EQ(uploads, 1);
}
