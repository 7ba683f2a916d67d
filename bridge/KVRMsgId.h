#pragma once

#include <memory>

#include <QObject>
#include <QString>
#include <QThread>

// One queued page request or pending answer.
struct HashMsg {
  QString id;
  QString request;
  QString msg;
};

namespace kvr::detail {
struct MsgQueueState;
}

// Runs on the queue's own thread and hands the head of the queue back by signal.
class KVRMsgIdConsumer : public QObject {
  Q_OBJECT
 public:
  explicit KVRMsgIdConsumer(std::shared_ptr<kvr::detail::MsgQueueState> state);

 public slots:
  void consumption();

 signals:
  void sgGetMsgId(QString key, QString id, QString request, QString msg);

 private:
  std::shared_ptr<kvr::detail::MsgQueueState> m_state;
};

// Queue of page requests that must wait (room logins) and store of pending answers (room
// logouts); also the names of the page's requests.
class KVRMsgId : public QObject {
  Q_OBJECT
 public:
  static KVRMsgId* getInstance();

  // The wait bound of each consumer pass, in ms; a seam for tests.
  explicit KVRMsgId(int waitMs = 3000, QObject* parent = nullptr);
  ~KVRMsgId() override;

  // Pending answers.
  Q_INVOKABLE bool addCallBackMessage(QString key, QString id, QString request, QString msg);
  Q_INVOKABLE QString getCallBackMessageID(QString key);
  Q_INVOKABLE QString getCallBackMessageRequest(QString key);
  Q_INVOKABLE QString getCallBackMessageMsg(QString key);
  Q_INVOKABLE bool hasCallBackMessage(QString key);
  Q_INVOKABLE void completedCallBackMessage(QString key);

  // Queued requests.
  Q_INVOKABLE void addMessage(QString key, QString id, QString request, QString msg);
  Q_INVOKABLE void completedMessage(QString key);

  // Request names.
  Q_INVOKABLE QString id_user_info() { return QStringLiteral("user://"); }
  Q_INVOKABLE QString id_open_device() { return QStringLiteral("module_device_test://"); }
  Q_INVOKABLE QString id_system_info() { return QStringLiteral("system_info://"); }
  Q_INVOKABLE QString id_js_log_write() { return QStringLiteral("js_log_write://"); }
  Q_INVOKABLE QString id_join_classroom() { return QStringLiteral("joinclassroom://"); }
  Q_INVOKABLE QString id_quit_classroom() { return QStringLiteral("quitclassroom://"); }
  Q_INVOKABLE QString id_user_viewer() { return QStringLiteral("user_viewer://"); }
  Q_INVOKABLE QString id_capture_image() { return QStringLiteral("capture_image://"); }
  Q_INVOKABLE QString id_trtc_voiceRoomLogout() { return QStringLiteral("trtc://VoiceRoomLogout"); }
  Q_INVOKABLE QString id_qcloud_voiceRoomLogout() { return QStringLiteral("qcloud://VoiceRoomLogout"); }
  Q_INVOKABLE QString id_agora_voiceRoomLogout() { return QStringLiteral("agora://VoiceRoomLogout"); }
  Q_INVOKABLE QString id_zego_voiceRoomLogout() { return QStringLiteral("zego://VoiceRoomLogout"); }
  Q_INVOKABLE QString id_trtc_voiceRoomLogin() { return QStringLiteral("trtc://VoiceRoomLogin"); }
  Q_INVOKABLE QString id_qcloud_voiceRoomLogin() { return QStringLiteral("qcloud://VoiceRoomLogin"); }
  Q_INVOKABLE QString id_agora_voiceRoomLogin() { return QStringLiteral("agora://VoiceRoomLogin"); }
  Q_INVOKABLE QString id_zego_voiceRoomLogin() { return QStringLiteral("zego://VoiceRoomLogin"); }
  Q_INVOKABLE QString id_local_cameraOpen() { return QStringLiteral("camera://ON"); }
  Q_INVOKABLE QString id_local_cameraClose() { return QStringLiteral("camera://OFF"); }

 public slots:
  void getMsgId(QString key, QString id, QString request, QString msg);

 signals:
  void sgConsumption();
  void sgGetMsgId(QString key, QString id, QString request, QString msg);

 private:
  std::shared_ptr<kvr::detail::MsgQueueState> m_state;
  QThread m_thread;
  KVRMsgIdConsumer* m_consumer = nullptr;
};
