/*
 * Keeps the session's state behind one mutex: setters store what they are given, and getters
 * return copies made under the same lock. Class data takes a longer path: the role and category
 * are translated and the people sorted into local lists without the lock, then the outcome is
 * committed in one locked step, or the class is reset when a role is unknown. The role of the
 * signed-in user and the role inside the class are separate fields, set by different calls.
 * Provider credentials are stored independently of the media type that tells which provider is in
 * use.
 */
#include "KVRUserInfo.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include "SyncLocker.h"
#include "TSpdlog.h"
#include "LogMask.h"

namespace {

// Entries after the first are ignored. An empty list gives an empty JSON object rather than empty
// text, so the result parses either way.
QString objectText(const QList<QVariant>& list) {
  const QVariantMap first = list.isEmpty() ? QVariantMap() : list.first().toMap();
  return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(first)).toJson(QJsonDocument::Indented));
}

// Keeps the whole list in its stored order; an empty list gives an empty JSON array.
QString arrayText(const QList<QVariant>& list) {
  return QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(list)).toJson(QJsonDocument::Indented));
}

// Sorts the people of a class by role; false at the first unknown role.
bool sortPeople(const QJsonArray& array, QList<QVariant>& teachers, QList<QVariant>& students,
                QList<QVariant>& assistants) {
  teachers.clear();
  students.clear();
  assistants.clear();
  for (const QJsonValue& value : array) {
    // An element that is not an object becomes an empty one, its role reads as empty text, and the
    // whole array is refused. After a refusal the lists keep the people before the bad entry:
    // roles student, teacher, guest leave one student and one teacher, so callers must check the
    // result before using them.
    const QJsonObject person = value.toObject();
    const QString role = person.value(QStringLiteral("role")).toString();
    if (role == QLatin1String("student"))
      students.append(person.toVariantMap());
    else if (role == QLatin1String("teacher"))
      teachers.append(person.toVariantMap());
    else if (role == QLatin1String("jiaowu"))
      assistants.append(person.toVariantMap());
    else
      return false;
  }
  // An empty array also ends here: true with three empty lists.
  return true;
}

void logPeopleError() {
  TSpdlog::getInstance()->otherError(QStringLiteral("error") + QLatin1Char(' ') + QStringLiteral("role json error"));
}

}  // namespace

KVRUserInfo* KVRUserInfo::getInstance() {
  static KVRUserInfo* const instance = new KVRUserInfo();  // never destroyed
  return instance;
}

// The match is exact and case-sensitive, so "Teacher" or an empty text ends as the unknown role.
KVRUserInfo::UserRole KVRUserInfo::translateToUserRole(QString text) {
  if (text == QLatin1String("teacher")) return UserRole_Teacher;
  if (text == QLatin1String("student")) return UserRole_Student;
  if (text == QLatin1String("jiaowu")) return UserRole_Assistant;
  // Not fatal: the caller refuses the sign-in or join and the client keeps running.
  TSpdlog::getInstance()->otherError(QStringLiteral("error") + QLatin1Char(' ') + QStringLiteral("role error"));
  return UserRole_Unknow;
}

// Page categories and enum values are numbered differently, so a cast would not do: 3 gives
// ClassType_1V1 (1) and 10 gives ClassType_NoviceClass (8), while categories 7 and 8 are unknown
// here.
KVRUserInfo::ClassType KVRUserInfo::translateToClassType(int category) {
  switch (category) {
    case 1:
    case 2:
    case 3:
    case 4:
      return ClassType_1V1;
    case 5:
      return ClassType_MiniClass;
    case 6:
      return ClassType_TrainingClass;
    case 10:
      return ClassType_NoviceClass;
    default:
      TSpdlog::getInstance()->otherError(QStringLiteral("fatal class type unknow"));
      return ClassType_Unknow;
  }
}

bool KVRUserInfo::setUserInfo(QString type, QString userId, QString userName, QString userToken) {
  // Translated before locking, so the error entry is written without holding the lock, and a
  // refused sign-in leaves the earlier user in place.
  const UserRole role = translateToUserRole(type);
  if (role == UserRole_Unknow) return false;
  kvr::detail::SyncLocker lock(&m_lock);
  m_userRole = role;
  m_userId = userId;
  m_userName = userName;
  m_userToken = userToken;
  return true;
}

KVRUserInfo::UserRole KVRUserInfo::userRole() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_userRole;
}

QString KVRUserInfo::userId() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_userId;
}

QString KVRUserInfo::userName() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_userName;
}

QString KVRUserInfo::userToken() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_userToken;
}

// The caller must hold m_lock: a default QMutex is not recursive, so locking it again here would
// deadlock. The class token, class name, course token and the two attendance flags are left alone;
// setClassRoomInfo clears the first two itself.
void KVRUserInfo::resetClassLocked() {
  m_mediaType = MediaType_Unknow;
  m_classUserRole = UserRole_Unknow;
  m_classType = ClassType_Unknow;
  m_students.clear();
  m_teachers.clear();
  m_assistants.clear();
}

bool KVRUserInfo::setClassRoomInfo(QString info) {
  // Text that does not parse to a JSON object gives an empty one, whose missing role is unknown,
  // so malformed input takes the refusal path.
  const QJsonObject object = QJsonDocument::fromJson(info.toUtf8()).object();
  const UserRole role = translateToUserRole(object.value(QStringLiteral("cls_user_type")).toString());
  ClassType type = ClassType_Unknow;
  QList<QVariant> teachers, students, assistants;
  bool accepted = false;
  if (role != UserRole_Unknow) {
    // Only roles decide about refusal. A missing category reads as 0, and the join still goes
    // through with ClassType_Unknow stored.
    type = translateToClassType(object.value(QStringLiteral("cls_category")).toInt(0));
    accepted = sortPeople(object.value(QStringLiteral("users")).toArray(), teachers, students, assistants);
    if (!accepted) logPeopleError();
  }
  // One commit, so readers on other threads never see half a class.
  kvr::detail::SyncLocker lock(&m_lock);
  // A refusal also drops the class stored before, including its media type, so an old class does
  // not outlive a failed join.
  if (!accepted) {
    resetClassLocked();
    m_classToken.clear();
    m_className.clear();
    return false;
  }
  m_classToken = object.value(QStringLiteral("token")).toString();
  m_className = object.value(QStringLiteral("classname")).toString();
  m_classUserRole = role;
  m_classType = type;
  m_teachers = teachers;
  m_students = students;
  m_assistants = assistants;
  return true;
}

// Replaces the people and keeps the class role, type, token and name. The array is not merged with
// the stored lists, so it must name everyone.
bool KVRUserInfo::setJoinClassInfo(QJsonArray array) {
  QList<QVariant> teachers, students, assistants;
  const bool ok = sortPeople(array, teachers, students, assistants);
  if (!ok) logPeopleError();
  kvr::detail::SyncLocker lock(&m_lock);
  if (!ok) {
    // This drops the class role as well, so isInClassRooom answers false afterwards.
    resetClassLocked();
    return false;
  }
  m_teachers = teachers;
  m_students = students;
  m_assistants = assistants;
  return true;
}

QString KVRUserInfo::classToken() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_classToken;
}

QString KVRUserInfo::className() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_className;
}

KVRUserInfo::UserRole KVRUserInfo::getInnerClassUserRole() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_classUserRole;
}

KVRUserInfo::ClassType KVRUserInfo::getClassType() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_classType;
}

// Derived from the class role: true from an accepted setClassRoomInfo until a reset.
// getIsInClassRoom reads a separate flag that only setIsInClassRoom changes, so the two can
// differ.
bool KVRUserInfo::isInClassRooom() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_classUserRole != UserRole_Unknow;
}

void KVRUserInfo::resetClassUserInfo() {
  kvr::detail::SyncLocker lock(&m_lock);
  resetClassLocked();
}

QString KVRUserInfo::get1V1StudentInfo() {
  kvr::detail::SyncLocker lock(&m_lock);
  return objectText(m_students);
}

QString KVRUserInfo::get1V1TeacherInfo() {
  kvr::detail::SyncLocker lock(&m_lock);
  return objectText(m_teachers);
}

QString KVRUserInfo::get1V1AssistantInfo() {
  kvr::detail::SyncLocker lock(&m_lock);
  return objectText(m_assistants);
}

QString KVRUserInfo::get1VNStudentInfo() {
  kvr::detail::SyncLocker lock(&m_lock);
  return arrayText(m_students);
}

QString KVRUserInfo::get1VNTeacherInfo() {
  kvr::detail::SyncLocker lock(&m_lock);
  return arrayText(m_teachers);
}

QString KVRUserInfo::get1VNAssistantInfo() {
  kvr::detail::SyncLocker lock(&m_lock);
  return arrayText(m_assistants);
}

void KVRUserInfo::setIsAttendClass(bool flag) {
  kvr::detail::SyncLocker lock(&m_lock);
  m_isAttendClass = flag;
}

bool KVRUserInfo::getIsAttendClass() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_isAttendClass;
}

void KVRUserInfo::setIsInClassRoom(bool flag) {
  kvr::detail::SyncLocker lock(&m_lock);
  m_isInClassRoom = flag;
}

bool KVRUserInfo::getIsInClassRoom() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_isInClassRoom;
}

void KVRUserInfo::setCourseToken(QString token) {
  kvr::detail::SyncLocker lock(&m_lock);
  m_courseToken = token;
}

QString KVRUserInfo::getCourseToken() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_courseToken;
}

// The choice holds until the next call or a class reset, which puts it back to MediaType_Unknow.
void KVRUserInfo::setUseMediaType(MediaType role) {
  kvr::detail::SyncLocker lock(&m_lock);
  m_mediaType = role;
}

KVRUserInfo::MediaType KVRUserInfo::getUseMediaType() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_mediaType;
}

// These checks lock inside getUseMediaType, so they must not take the lock themselves.
bool KVRUserInfo::getIsEnterILive() { return getUseMediaType() == MediaType_ILive; }
bool KVRUserInfo::getIsEnterAgora() { return getUseMediaType() == MediaType_Agora; }
bool KVRUserInfo::getIsEnterTRtc() { return getUseMediaType() == MediaType_TRtc; }
bool KVRUserInfo::getIsEnterZgRtc() { return getUseMediaType() == MediaType_ZgRtc; }
bool KVRUserInfo::getIsEnterUnknow() { return getUseMediaType() == MediaType_Unknow; }

QString KVRUserInfo::getUserMediaTypeString() {
  switch (getUseMediaType()) {
    case MediaType_ILive:
      return QStringLiteral("ilive");
    case MediaType_Agora:
      return QStringLiteral("agora");
    case MediaType_TRtc:
      return QStringLiteral("trtc");
    case MediaType_ZgRtc:
      return QStringLiteral("zgrtc");
    default:
      return QStringLiteral("unknow");
  }
}

void KVRUserInfo::setAgoraInfo(QString key, QString name, QString uid) {
  kvr::detail::SyncLocker lock(&m_lock);
  m_agoraKey = key;
  m_agoraChannelName = name;
  m_agoraUid = uid;
}

QString KVRUserInfo::getAgoraKey() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_agoraKey;
}

QString KVRUserInfo::getAgoraChannelName() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_agoraChannelName;
}

QString KVRUserInfo::getAgoraUid() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_agoraUid;
}

void KVRUserInfo::setILiveUserAndPass(QString user, QString pass) {
  kvr::detail::SyncLocker lock(&m_lock);
  m_iliveUser = user;
  m_ilivePass = pass;
}

void KVRUserInfo::setILiveRoomId(int roomid) {
  kvr::detail::SyncLocker lock(&m_lock);
  m_iliveRoomId = roomid;
}

// User first, pass second, both from the same setILiveUserAndPass call because one lock covers the
// pair. Calling getILiveUserSelf and then getILiveUserPass lacks that guarantee, since a setter
// may run in between.
QStringList KVRUserInfo::getILiveUserInfo() {
  kvr::detail::SyncLocker lock(&m_lock);
  return {m_iliveUser, m_ilivePass};
}

int KVRUserInfo::getILiveRoomId() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_iliveRoomId;
}

QString KVRUserInfo::getILiveUserSelf() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_iliveUser;
}

QString KVRUserInfo::getILiveUserPass() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_ilivePass;
}

// The three values change together, but each getter locks separately, so a reader fetching them
// one by one can straddle an update.
void KVRUserInfo::setTRtcInfo(QString sig, int roomid, QString uid) {
  kvr::detail::SyncLocker lock(&m_lock);
  m_trtcSig = sig;
  m_trtcRoomId = roomid;
  m_trtcUid = uid;
}

QString KVRUserInfo::getTRtcSig() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_trtcSig;
}

int KVRUserInfo::getTRtcRoomid() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_trtcRoomId;
}

QString KVRUserInfo::getTRtcUid() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_trtcUid;
}

void KVRUserInfo::setZgRtcUsernameAndUserId(QString usrName, QString userId) {
  kvr::detail::SyncLocker lock(&m_lock);
  m_zgUserName = usrName;
  m_zgUserId = userId;
}

void KVRUserInfo::setZgRtcRoomId(QString roomid) {
  // Logged before locking, so other threads do not wait on the log output.
  qDebug() << "setZgRtcRoomId" << kvr::clipForLog(roomid);
  kvr::detail::SyncLocker lock(&m_lock);
  m_zgRoomId = roomid;
}

QString KVRUserInfo::getZgRtcUserName() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_zgUserName;
}

QString KVRUserInfo::getZgRtcUserID() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_zgUserId;
}

QString KVRUserInfo::getZgRtcRoomId() {
  kvr::detail::SyncLocker lock(&m_lock);
  return m_zgRoomId;
}
