#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "KVRUserInfo.h"
#include "TSpdlog.h"
#include "TestEnv.h"

namespace {
QString registerAppLog() {
  const QString file = kvr::test::home() + "/app.log";
  TSpdlog::registerLog(file.toUtf8().constData(), file.toUtf8().constData());
  return file;
}
QString logText(const QString& file) {
  TSpdlog::flushAll();
  return QString::fromUtf8(kvr::test::readFile(file));
}
QString classInfo(const QString& userType, int category, const QJsonArray& users) {
  QJsonObject o{{"token", "cls-token"},
                {"classname", "数学"},
                {"cls_user_type", userType},
                {"cls_category", category},
                {"users", users}};
  return QString::fromUtf8(QJsonDocument(o).toJson());
}
const QJsonObject kAnn{{"role", "student"}, {"name", "Ann"}, {"uid", 1}};
const QJsonObject kBob{{"role", "student"}, {"name", "Bob"}, {"uid", 2}};
const QJsonObject kTeacher{{"role", "teacher"}, {"name", "Tom"}};
const QJsonObject kAssistant{{"role", "jiaowu"}, {"name", "Jo"}};
}  // namespace

TEST(KVRUserInfo, CategoryTable) {
  const QString log = registerAppLog();
  KVRUserInfo* info = KVRUserInfo::getInstance();
  const struct {
    int category;
    KVRUserInfo::ClassType type;
  } rows[] = {{1, KVRUserInfo::ClassType_1V1},          {2, KVRUserInfo::ClassType_1V1},
              {3, KVRUserInfo::ClassType_1V1},          {4, KVRUserInfo::ClassType_1V1},
              {5, KVRUserInfo::ClassType_MiniClass},    {6, KVRUserInfo::ClassType_TrainingClass},
              {10, KVRUserInfo::ClassType_NoviceClass}, {7, KVRUserInfo::ClassType_Unknow},
              {8, KVRUserInfo::ClassType_Unknow},       {0, KVRUserInfo::ClassType_Unknow},
              {-1, KVRUserInfo::ClassType_Unknow}};
  int unknown = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.category);
    EXPECT_EQ(info->translateToClassType(row.category), row.type);
    if (row.type == KVRUserInfo::ClassType_Unknow) ++unknown;
    EXPECT_EQ(logText(log).count("fatal class type unknow"), unknown);
  }
}

TEST(KVRUserInfo, UnknownRoleRefusesSignInButKeepsRunning) {
  const QString log = registerAppLog();
  KVRUserInfo* info = KVRUserInfo::getInstance();
  EXPECT_EQ(info->userId(), "0");
  EXPECT_FALSE(info->isInClassRooom());
  const struct {
    const char* text;
    KVRUserInfo::UserRole role;
  } rows[] = {{"teacher", KVRUserInfo::UserRole_Teacher},  {"student", KVRUserInfo::UserRole_Student},
              {"jiaowu", KVRUserInfo::UserRole_Assistant}, {"Teacher", KVRUserInfo::UserRole_Unknow},
              {"", KVRUserInfo::UserRole_Unknow},          {"admin", KVRUserInfo::UserRole_Unknow}};
  for (const auto& row : rows) EXPECT_EQ(info->translateToUserRole(row.text), row.role) << row.text;

  ASSERT_TRUE(info->setUserInfo("student", "u7", "Ann", "tok"));
  EXPECT_FALSE(info->setUserInfo("Student", "u8", "Eve", "tok2"));
  EXPECT_EQ(info->userRole(), KVRUserInfo::UserRole_Student);
  EXPECT_EQ(info->userId(), "u7");
  EXPECT_EQ(info->userToken(), "tok");
  const QString text = logText(log);
  EXPECT_EQ(text.count("error role error"), 4);
  EXPECT_FALSE(text.contains("Fatal:"));
}

TEST(KVRUserInfo, JoinSortsPeopleAndGettersAnswerFromThem) {
  KVRUserInfo* info = KVRUserInfo::getInstance();
  ASSERT_TRUE(info->setClassRoomInfo(classInfo("student", 5, {kAnn, kBob})));
  EXPECT_EQ(info->classToken(), "cls-token");
  EXPECT_EQ(info->className(), "数学");
  EXPECT_EQ(info->getInnerClassUserRole(), KVRUserInfo::UserRole_Student);
  EXPECT_EQ(info->getClassType(), KVRUserInfo::ClassType_MiniClass);
  EXPECT_TRUE(info->isInClassRooom());

  EXPECT_EQ(QJsonDocument::fromJson(info->get1V1StudentInfo().toUtf8()).object(), kAnn);
  EXPECT_EQ(QJsonDocument::fromJson(info->get1VNStudentInfo().toUtf8()).array(), (QJsonArray{kAnn, kBob}));
  EXPECT_EQ(info->get1V1TeacherInfo(), "{\n}\n");
  EXPECT_EQ(info->get1VNTeacherInfo(), "[\n]\n");
  EXPECT_TRUE(info->get1V1StudentInfo().startsWith("{\n    \""));

  ASSERT_TRUE(info->setJoinClassInfo({kTeacher, kAssistant, kBob}));
  EXPECT_EQ(QJsonDocument::fromJson(info->get1V1TeacherInfo().toUtf8()).object(), kTeacher);
  EXPECT_EQ(QJsonDocument::fromJson(info->get1V1AssistantInfo().toUtf8()).object(), kAssistant);
  EXPECT_EQ(QJsonDocument::fromJson(info->get1VNStudentInfo().toUtf8()).array(), (QJsonArray{kBob}));

  info->setUseMediaType(KVRUserInfo::MediaType_Agora);
  info->resetClassUserInfo();
  EXPECT_FALSE(info->isInClassRooom());
  EXPECT_EQ(info->getClassType(), KVRUserInfo::ClassType_Unknow);
  EXPECT_TRUE(info->getIsEnterUnknow());
  EXPECT_EQ(info->get1VNAssistantInfo(), "[\n]\n");
  EXPECT_EQ(info->classToken(), "cls-token");  // tokens and names stay
}

TEST(KVRUserInfo, UnknownRoleInClassRefusesJoinAndResetsClass) {
  const QString log = registerAppLog();
  KVRUserInfo* info = KVRUserInfo::getInstance();
  const struct {
    const char* name;
    QString text;
    const char* line;
  } rows[] = {
      {"capital user type", classInfo("Teacher", 1, {kTeacher}), "error role error"},
      {"missing user type", QStringLiteral("{\"token\":\"t\",\"cls_category\":1}"), "error role error"},
      {"not JSON", QStringLiteral("garbage"), "error role error"},
      {"person without role", classInfo("teacher", 1, {kTeacher, QJsonObject{{"name", "x"}}}), "error role json error"},
      {"person with odd role", classInfo("teacher", 1, {kAnn, QJsonObject{{"role", "Student"}}}),
       "error role json error"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(info->setClassRoomInfo(classInfo("teacher", 6, {kTeacher, kAnn})));
    info->setUseMediaType(KVRUserInfo::MediaType_TRtc);
    const int before = logText(log).count(row.line);
    EXPECT_FALSE(info->setClassRoomInfo(row.text));
    EXPECT_EQ(logText(log).count(row.line), before + 1);
    EXPECT_FALSE(info->isInClassRooom());
    EXPECT_EQ(info->getClassType(), KVRUserInfo::ClassType_Unknow);
    EXPECT_EQ(info->getUseMediaType(), KVRUserInfo::MediaType_Unknow);
    EXPECT_TRUE(info->classToken().isEmpty());
    EXPECT_EQ(info->get1VNStudentInfo(), "[\n]\n");
    EXPECT_EQ(info->get1V1TeacherInfo(), "{\n}\n");
  }
  EXPECT_FALSE(logText(log).contains("Fatal:"));
}

TEST(KVRUserInfo, MediaTypeNames) {
  KVRUserInfo* info = KVRUserInfo::getInstance();
  const struct {
    int type;
    const char* name;
  } rows[] = {{0, "unknow"}, {1, "ilive"}, {2, "agora"}, {3, "trtc"}, {4, "zgrtc"}, {9, "unknow"}};
  for (const auto& row : rows) {
    info->setUseMediaType(static_cast<KVRUserInfo::MediaType>(row.type));
    EXPECT_EQ(info->getUserMediaTypeString(), row.name) << row.type;
  }
  info->setUseMediaType(KVRUserInfo::MediaType_ZgRtc);
  EXPECT_TRUE(info->getIsEnterZgRtc());
  EXPECT_FALSE(info->getIsEnterAgora());
  info->setILiveUserAndPass("user", "secret");
  EXPECT_EQ(info->getILiveUserInfo(), (QStringList{"user", "secret"}));
}

// Worker threads (recording upload, screenshots) read while the main thread signs in and joins.
TEST(KVRUserInfo, WorkerReadsDuringWritesSeeWholeValues) {
  KVRUserInfo* info = KVRUserInfo::getInstance();
  const QStringList ids{"1001", "2002"};
  const QStringList tokens{"tok-a", "tok-b"};
  std::atomic_bool stop{false};
  std::atomic_int bad{0};
  std::thread reader([&] {
    while (!stop) {
      const QString id = info->userId();
      const QString token = info->classToken();
      const auto role = info->getInnerClassUserRole();
      if (id != "0" && !ids.contains(id)) ++bad;
      if (!token.isEmpty() && !tokens.contains(token)) ++bad;
      if (role != KVRUserInfo::UserRole_Unknow && role != KVRUserInfo::UserRole_Teacher) ++bad;
    }
  });
  for (int i = 0; i < 300; ++i) {
    info->setUserInfo("teacher", ids[i % 2], "n", "t");
    QJsonObject o{{"token", tokens[i % 2]}, {"cls_user_type", "teacher"}, {"cls_category", 1}};
    info->setClassRoomInfo(QString::fromUtf8(QJsonDocument(o).toJson()));
  }
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0);
}
