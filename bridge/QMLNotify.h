#pragma once

#include <functional>

#include <QObject>
#include <QString>

// Builds the calls of page functions ({"func": name, "param": [...]}) and hands them to QML.
class QMLNotify : public QObject {
  Q_OBJECT
 public:
  static QMLNotify* getInstance();

  // Builders: each returns the call as indented JSON text and has no other effect.
  Q_INVOKABLE QString callH5_quitClassRoom();
  Q_INVOKABLE QString callH5_jsNotifyMicStatus(bool flag);
  Q_INVOKABLE QString callH5_jsNotifySpeakerStatus(bool flag);
  Q_INVOKABLE QString callH5_jsNotifyCameraStatus(bool flag);
  Q_INVOKABLE QString callH5_jsVideoHeightWidth(int height, int width);
  Q_INVOKABLE QString callH5_jsDeviceOpenProblem();
  Q_INVOKABLE QString callH5_jsDateTime();
  Q_INVOKABLE QString callH5_jsGoOutClassRomm();
  Q_INVOKABLE QString callH5_H5downloadState(QString state);
  Q_INVOKABLE QString callH5_jsDelay(int audioTransportDelay, int audioLastmileDelay, int boardDelay);
  QString callH5_alert(QString text);
  QString callH5_jsFunScreen(QString address);
  QString callH5_jsTransferAudioURL(QString token, QString address);
  QString callH5_jsUploadProcessNotify(QString token, QString kind, QString value);
  QString callH5_fromCtoast(QString msg, QString mode, int time);
  QString callH5_cping(QString text);
  QString callH5_jsFunUpdateBack(QString text);
  QString callqml_MessageBox(QString a, QString b, int c, QString d, QString e);
  // Not a call but a whole statement: "jsFunCtrl(" + {key: flag} + ")".
  Q_INVOKABLE QString callH5_jsSetting(QString key, bool flag);

  // System report and network test.
  Q_INVOKABLE QString jsonSystemInfo();
  Q_INVOKABLE int getServerDelay();
  Q_INVOKABLE qlonglong getTotalMemory();
  Q_INVOKABLE qlonglong getAvaliMemory();

  // Emitters.
  Q_INVOKABLE void triggerSgNotifyH5(QString json);
  void triggerSgNotifyQML(QString json);
  Q_INVOKABLE void jsonFromCtoast(QString msg, QString mode = QStringLiteral("info"), int time = 1500);

  // Forwarders.
  Q_INVOKABLE void jsonAppUpdate();
  // Packs and uploads today's logs through the uploader that start-up installs (the log
  // upload lives above this library); nothing happens before one is installed.
  Q_INVOKABLE void jsonUploadLogZip();
  void setLogUploader(std::function<void()> uploader);
  // Runs the update check and shows the update dialog (the update lives above this library).
  Q_INVOKABLE void jsonAppCheck();
  void setUpdateChecker(std::function<void()> checker);
  // A screenshot of the screen for the page, only for a teacher or student in class; taken
  // by the screenshot service that start-up installs.
  Q_INVOKABLE void jsonScreenshot();
  void setScreenshotTaker(std::function<void()> taker);
  // Runs the upload progress dialog modally (installed by start-up); true when it closed.
  Q_INVOKABLE bool quitUploadingDialog();
  void setUploadingDialog(std::function<bool()> dialog);

  // Capture rights (MacAuthority): camera and microphone true only for status 1 (granted).
  Q_INVOKABLE bool authorCamera();
  Q_INVOKABLE bool authorMicphone();
  Q_INVOKABLE bool authorScreenCapture();
  // What the user can do about a refused right on this system; empty when it is granted.
  Q_INVOKABLE QString enableCamera();
  Q_INVOKABLE QString enableMicphone();
  Q_INVOKABLE QString enableScreenCapture();

 signals:
  void sgNotifyH5(QString json);
  void sgNotifyQML(QString json);

 private:
  QMLNotify() = default;
  static QMLNotify* _instance;
  std::function<void()> m_logUploader;
  std::function<void()> m_updateChecker;
  std::function<void()> m_screenshotTaker;
  std::function<bool()> m_uploadingDialog;
};
