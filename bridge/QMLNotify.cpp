/*
 * Turns native events into JSON text that names a page function and its arguments, and passes such
 * text on through two signals, one for the page and one for QML. The builders only return text;
 * nothing is sent until a trigger method or jsonFromCtoast emits it. Other methods forward to the
 * system report, the network test and the capture rights, or run handlers that must be installed
 * first through the matching setters. Screenshots also depend on the class role held by
 * KVRUserInfo.
 */
#include "QMLNotify.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "KVRConfig.h"
#include "KVRUserInfo.h"
#include "MacAuthority.h"
#include "NetworkTest.h"
#include "SystemReport.h"
#include "TSpdlog.h"

QMLNotify* QMLNotify::_instance = nullptr;

namespace {

// QJsonObject writes its keys sorted, so "func" comes before "param". For example,
// callH5_alert("hi") gives func "alert" and param ["hi"]. Quotes and line breaks in arguments are
// escaped by the JSON writer.
QString call(const QString& func, const QJsonArray& param) {
  QJsonObject object;
  object.insert(QStringLiteral("func"), func);
  object.insert(QStringLiteral("param"), param);
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

QString onOff(bool flag) { return flag ? QStringLiteral("ON") : QStringLiteral("OFF"); }

}  // namespace

QMLNotify* QMLNotify::getInstance() {
  // Created once (start-up publishes it on the main thread), never destroyed.
  static QMLNotify* const created = (_instance = new QMLNotify());
  return created;
}

// The parameter list holds one empty string, so the page function gets one argument rather than
// none.
QString QMLNotify::callH5_quitClassRoom() { return call(QStringLiteral("jsQuitRoomNotify"), {QString()}); }

QString QMLNotify::callH5_jsNotifyMicStatus(bool flag) {
  return call(QStringLiteral("jsDeviceStatusNotify"), {onOff(flag), QStringLiteral("mic")});
}

QString QMLNotify::callH5_jsNotifySpeakerStatus(bool flag) {
  return call(QStringLiteral("jsDeviceStatusNotify"), {onOff(flag), QStringLiteral("speaker")});
}

QString QMLNotify::callH5_jsNotifyCameraStatus(bool flag) {
  return call(QStringLiteral("jsDeviceStatusNotify"), {onOff(flag), QStringLiteral("camera")});
}

// Height comes first, and a width of zero or less is left out: (480, 640) gives [480, 640], but
// (480, 0) gives [480].
QString QMLNotify::callH5_jsVideoHeightWidth(int height, int width) {
  return call(QStringLiteral("jsVideoHeight"), width <= 0 ? QJsonArray{height} : QJsonArray{height, width});
}

QString QMLNotify::callH5_jsDeviceOpenProblem() { return call(QStringLiteral("jsDeviceOpenProblem"), {QString()}); }

QString QMLNotify::callH5_jsDateTime() { return call(QStringLiteral("jsDateTime"), {QString()}); }

QString QMLNotify::callH5_jsGoOutClassRomm() { return call(QStringLiteral("goOutClassRoom"), {QString()}); }

QString QMLNotify::callH5_H5downloadState(QString state) { return call(QStringLiteral("h5DownloadState"), {state}); }

QString QMLNotify::callH5_jsDelay(int audioTransportDelay, int audioLastmileDelay, int boardDelay) {
  return call(QStringLiteral("jsFunPingTcp"), {audioTransportDelay, audioLastmileDelay, boardDelay});
}

QString QMLNotify::callH5_alert(QString text) { return call(QStringLiteral("alert"), {text}); }

QString QMLNotify::callH5_jsFunScreen(QString address) { return call(QStringLiteral("jsFunScreen"), {address}); }

// The page receives the address first and the token second, the reverse of the C++ parameters.
QString QMLNotify::callH5_jsTransferAudioURL(QString token, QString address) {
  return call(QStringLiteral("jsTransferAudioURL"), {address, token});
}

// Here too the token moves to the end: kind, value, token.
QString QMLNotify::callH5_jsUploadProcessNotify(QString token, QString kind, QString value) {
  return call(QStringLiteral("jsUploadProcessNotify"), {kind, value, token});
}

QString QMLNotify::callH5_fromCtoast(QString msg, QString mode, int time) {
  return call(QStringLiteral("fromCtoast"), {msg, mode, time});
}

QString QMLNotify::callH5_cping(QString text) { return call(QStringLiteral("cping"), {text}); }

// The second element is text even for the two final states: "success" gives ["success", "true"],
// with a string and not a boolean. Any other text is passed on as progress, so "42" gives
// ["download", "42"].
QString QMLNotify::callH5_jsFunUpdateBack(QString text) {
  QJsonArray param;
  if (text == QLatin1String("success"))
    param = {QStringLiteral("success"), QStringLiteral("true")};
  else if (text == QLatin1String("error"))
    param = {QStringLiteral("error"), QStringLiteral("false")};
  else
    param = {QStringLiteral("download"), text};
  return call(QStringLiteral("jsFunUpdateBack"), param);
}

QString QMLNotify::callqml_MessageBox(QString a, QString b, int c, QString d, QString e) {
  return call(QStringLiteral("MessageBox"), {a, b, c, d, e});
}

// The key goes through the JSON writer, so quotes in it are escaped and the statement stays well
// formed. The result as a whole is not JSON and cannot be parsed as such.
QString QMLNotify::callH5_jsSetting(QString key, bool flag) {
  QJsonObject object;
  object.insert(key, flag);
  return QStringLiteral("jsFunCtrl(") + QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)) +
         QLatin1Char(')');
}

void QMLNotify::triggerSgNotifyH5(QString json) { emit sgNotifyH5(json); }

void QMLNotify::triggerSgNotifyQML(QString json) { emit sgNotifyQML(json); }

// Builds and emits in one step, unlike callH5_fromCtoast, which only returns the text.
void QMLNotify::jsonFromCtoast(QString msg, QString mode, int time) {
  emit sgNotifyH5(callH5_fromCtoast(msg, mode, time));
}

void QMLNotify::jsonAppUpdate() {}

void QMLNotify::jsonUploadLogZip() {
  // Calling an empty std::function throws std::bad_function_call, hence the test before each
  // handler here.
  if (m_logUploader) m_logUploader();
}

void QMLNotify::setLogUploader(std::function<void()> uploader) { m_logUploader = std::move(uploader); }

QString QMLNotify::jsonSystemInfo() { return SystemReport::getInstance()->jsonSystemInfo(); }

int QMLNotify::getServerDelay() { return NetworkTestController::getInstance()->getHttpingms(); }

qlonglong QMLNotify::getTotalMemory() {
  // The report is queried even when the configured figure wins, so its work is done on each call.
  // A configured 0 means not set, and a figure missing from the report gives 0.
  const auto figures = SystemReport::getInstance()->ramUsagePercentageLog();
  const quint64 configured = KVRConfig::getInstance()->getSystemPhysicalTotalRAM();
  if (configured != 0) return static_cast<qlonglong>(configured);
  return static_cast<qlonglong>(figures.value(QStringLiteral("SystemPhysicalTotalRAM"), 0));
}

// Comes from the report alone; no configured value overrides it.
qlonglong QMLNotify::getAvaliMemory() {
  const auto figures = SystemReport::getInstance()->ramUsagePercentageLog();
  return static_cast<qlonglong>(figures.value(QStringLiteral("SystemPhysicalAvailRAM"), 0));
}

void QMLNotify::jsonAppCheck() {
  if (m_updateChecker) m_updateChecker();
}

void QMLNotify::setUpdateChecker(std::function<void()> checker) { m_updateChecker = std::move(checker); }

void QMLNotify::jsonScreenshot() {
  // The role is the one inside the class, not that of the signed-in user. It is unknown outside a
  // class, so the request is dropped silently there, as it is for an assistant.
  const KVRUserInfo::UserRole role = KVRUserInfo::getInstance()->getInnerClassUserRole();
  if (role != KVRUserInfo::UserRole_Teacher && role != KVRUserInfo::UserRole_Student) return;
  if (m_screenshotTaker) m_screenshotTaker();
}

void QMLNotify::setScreenshotTaker(std::function<void()> taker) { m_screenshotTaker = std::move(taker); }

// With no dialog installed the answer is true, as if it had closed, so a caller waiting for that
// can go on.
bool QMLNotify::quitUploadingDialog() { return m_uploadingDialog ? m_uploadingDialog() : true; }

void QMLNotify::setUploadingDialog(std::function<bool()> dialog) { m_uploadingDialog = std::move(dialog); }

// Every status other than 1 counts as not granted.
bool QMLNotify::authorCamera() { return MacAuthority().authorCamera() == 1; }

bool QMLNotify::authorMicphone() { return MacAuthority().authorMicphone() == 1; }

bool QMLNotify::authorScreenCapture() { return MacAuthority().authorScreenCapture(); }

// No consent prompt and no settings page exist here: the answer is what the user can do.
QString QMLNotify::enableCamera() {
  const QString advice = MacAuthority().enableCamera();
  // Empty advice means the right is granted, so the log says "allowed" instead of ending in a
  // blank; the caller still gets the empty text.
  TSpdlog::getInstance()->otherInfo(QStringLiteral("MacAuthority: camera ") + (advice.isEmpty() ? QStringLiteral("allowed") : advice));
  return advice;
}

QString QMLNotify::enableMicphone() {
  const QString advice = MacAuthority().enableMicphone();
  TSpdlog::getInstance()->otherInfo(QStringLiteral("MacAuthority: microphone ") + (advice.isEmpty() ? QStringLiteral("allowed") : advice));
  return advice;
}

QString QMLNotify::enableScreenCapture() {
  const QString advice = MacAuthority().enableScreenCapture();
  TSpdlog::getInstance()->otherInfo(QStringLiteral("MacAuthority: screen recording ") +
                                    (advice.isEmpty() ? QStringLiteral("allowed") : advice));
  return advice;
}
