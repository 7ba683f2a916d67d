#pragma once

#include <QJsonArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

// The signed-in user, the class being joined with its people, and each provider's room
// credentials, as the page sets them. Written on the main thread; some fields are read by
// worker threads, so every field is read and written under one lock.
class KVRUserInfo : public QObject {
  Q_OBJECT
 public:
  enum UserRole {
    UserRole_Unknow = 0,
    UserRole_Teacher = 1,
    UserRole_Student = 2,
    UserRole_Assistant = 3,
  };
  Q_ENUM(UserRole)
  enum ClassType {
    ClassType_Unknow = 0,
    ClassType_1V1 = 1,
    ClassType_MiniClass = 5,
    ClassType_TrainingClass = 6,
    ClassType_1VN = 7,
    ClassType_NoviceClass = 8,
  };
  Q_ENUM(ClassType)
  enum MediaType {
    MediaType_Unknow = 0,
    MediaType_ILive = 1,
    MediaType_Agora = 2,
    MediaType_TRtc = 3,
    MediaType_ZgRtc = 4,
  };
  Q_ENUM(MediaType)

  static KVRUserInfo* getInstance();

  // Signed-in user. An unknown role refuses the sign-in: nothing is stored, false returned.
  Q_INVOKABLE bool setUserInfo(QString type, QString userId, QString userName, QString userToken);
  Q_INVOKABLE UserRole userRole();
  Q_INVOKABLE QString userId();
  Q_INVOKABLE QString userName();
  Q_INVOKABLE QString userToken();

  // Class. An unknown role refuses the join: the class data is reset, false returned.
  Q_INVOKABLE bool setClassRoomInfo(QString info);
  Q_INVOKABLE bool setJoinClassInfo(QJsonArray array);
  Q_INVOKABLE QString classToken();
  Q_INVOKABLE QString className();
  Q_INVOKABLE UserRole getInnerClassUserRole();
  Q_INVOKABLE ClassType getClassType();
  Q_INVOKABLE bool isInClassRooom();
  Q_INVOKABLE void resetClassUserInfo();
  Q_INVOKABLE QString get1V1StudentInfo();
  Q_INVOKABLE QString get1V1TeacherInfo();
  Q_INVOKABLE QString get1V1AssistantInfo();
  Q_INVOKABLE QString get1VNStudentInfo();
  Q_INVOKABLE QString get1VNTeacherInfo();
  Q_INVOKABLE QString get1VNAssistantInfo();
  Q_INVOKABLE void setIsAttendClass(bool flag);
  Q_INVOKABLE bool getIsAttendClass();
  Q_INVOKABLE void setIsInClassRoom(bool flag);
  Q_INVOKABLE bool getIsInClassRoom();
  Q_INVOKABLE void setCourseToken(QString token);
  Q_INVOKABLE QString getCourseToken();

  // Providers.
  Q_INVOKABLE void setUseMediaType(MediaType role);
  Q_INVOKABLE MediaType getUseMediaType();
  Q_INVOKABLE bool getIsEnterILive();
  Q_INVOKABLE bool getIsEnterAgora();
  Q_INVOKABLE bool getIsEnterTRtc();
  Q_INVOKABLE bool getIsEnterZgRtc();
  Q_INVOKABLE bool getIsEnterUnknow();
  Q_INVOKABLE QString getUserMediaTypeString();
  Q_INVOKABLE void setAgoraInfo(QString key, QString name, QString uid);
  Q_INVOKABLE QString getAgoraKey();
  Q_INVOKABLE QString getAgoraChannelName();
  Q_INVOKABLE QString getAgoraUid();
  Q_INVOKABLE void setILiveUserAndPass(QString user, QString pass);
  Q_INVOKABLE void setILiveRoomId(int roomid);
  Q_INVOKABLE QStringList getILiveUserInfo();
  Q_INVOKABLE int getILiveRoomId();
  Q_INVOKABLE QString getILiveUserSelf();
  Q_INVOKABLE QString getILiveUserPass();
  Q_INVOKABLE void setTRtcInfo(QString sig, int roomid, QString uid);
  Q_INVOKABLE QString getTRtcSig();
  Q_INVOKABLE int getTRtcRoomid();
  Q_INVOKABLE QString getTRtcUid();
  Q_INVOKABLE void setZgRtcUsernameAndUserId(QString usrName, QString userId);
  Q_INVOKABLE void setZgRtcRoomId(QString roomid);
  Q_INVOKABLE QString getZgRtcUserName();
  Q_INVOKABLE QString getZgRtcUserID();
  Q_INVOKABLE QString getZgRtcRoomId();

  // Unknown texts give UserRole_Unknow after an error entry.
  UserRole translateToUserRole(QString text);
  // The class kind of a page category; unknown categories give ClassType_Unknow.
  ClassType translateToClassType(int category);

 private:
  KVRUserInfo() = default;
  void resetClassLocked();

  mutable QMutex m_lock;
  UserRole m_userRole = UserRole_Unknow;
  QString m_userId = QStringLiteral("0");
  QString m_userName;
  QString m_userToken;
  QString m_courseToken;
  QString m_classToken;
  QString m_className;
  bool m_isAttendClass = false;
  bool m_isInClassRoom = false;
  MediaType m_mediaType = MediaType_Unknow;
  UserRole m_classUserRole = UserRole_Unknow;
  ClassType m_classType = ClassType_Unknow;
  QList<QVariant> m_teachers;
  QList<QVariant> m_students;
  QList<QVariant> m_assistants;
  QString m_agoraKey;
  QString m_agoraChannelName;
  QString m_agoraUid;
  QString m_iliveUser;
  QString m_ilivePass;
  int m_iliveRoomId = 0;
  QString m_trtcSig;
  QString m_trtcUid;
  int m_trtcRoomId = 0;
  QString m_zgUserName;
  QString m_zgUserId;
  QString m_zgRoomId;
};
