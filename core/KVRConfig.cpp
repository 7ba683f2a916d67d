/*
 * Stores the client's settings in one INI file and gives each a typed accessor. Opening the store
 * first sets an unreadable file aside, then writes first-run values, or rewrites part of them when
 * the version has changed. Almost all accessors go through text(), flag(), number() and store(),
 * which take the mutex, keep values as text and count changes. Getters supply their own fallback
 * for missing keys, including those that the first-run table does not list. A few states live in
 * memory only and are forgotten at exit.
 */
#include "KVRConfig.h"

#include <QDebug>
#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>

#include "DirHelper.h"
#include "ExitHooks.h"
#include "TSpdlog.h"
#include "Version.h"

// These addresses are saved at the first run and rewritten when the version changes, so an edit
// here reaches an existing installation only together with a new kVersion.
const char* const KVRConfig::kProductionUrl = "https://www.kelvorin.com/qt4/";
const char* const KVRConfig::kTestUrl = "http://test.kelvorin.com/whiteboard-qt/";
const char* const KVRConfig::kAcceleratedUrl = "https://global.kelvorin.com/qt4/";
const char* const KVRConfig::kCdnUrl = "https://cdn.kelvorin.com";

namespace {
// Values are written as text because store() keeps text too; the getters convert on reading.
struct Default {
  const char* key;
  const char* value;
  bool onVersionChange;
};

// The first-run values in the order they are written; the flag marks keys that a change of
// version rewrites.
const Default kDefaults[] = {
    {"Init/IsInit", "true", false},
    {"Init/Version", kvr::kVersion, true},
    {"Init/H5Guid", "", false},
    {"Init/WebGPURasterization", "false", true},
    {"Init/WebIgnoreBlacklist", "false", true},
    {"Browser/MainUrl", KVRConfig::kProductionUrl, true},
    {"Browser/MainUrlMode", "1", false},
    {"Browser/MainDebugUrl", KVRConfig::kTestUrl, true},
    {"Browser/MainDebugUrlSwitch", "false", true},
    {"Browser/CDNUrl", KVRConfig::kCdnUrl, true},
    {"Browser/MainGlobalAccSwitch", "false", false},
    {"Browser/MainGlobalAccUrl", KVRConfig::kAcceleratedUrl, true},
    {"Browser/Port", "40960", true},
    {"Browser/DebugMode", "false", true},
    {"Browser/ClearData", "true", true},
    {"Browser/Pen", "false", false},
    {"DeviceTest/CameraIndex", "-1", true},
    {"DeviceTest/MicIndex", "-1", true},
    {"DeviceTest/SpeakerIndex", "-1", true},
    {"DeviceTest/CameraTagId", "", true},
    {"DeviceTest/MicTagId", "", true},
    {"DeviceTest/SpeakerTagId", "", true},
    {"DeviceTest/CameraName", "", true},
    {"DeviceTest/MicName", "", true},
    {"DeviceTest/SpeakerName", "", true},
    {"DeviceTest/MicVolumeScale", "1.0", false},
    {"DeviceTest/SpeakerVolumeScale", "1.0", false},
    {"UserSetting/CameraStatus", "", false},
    {"UserSetting/MicStatus", "", false},
    {"UserSetting/SpeakerStatus", "", false},
    {"UserSetting/ProtectedEye", "false", false},
    {"UserSetting/ProtectedEyeValue", "0.3", false},
    {"UserSetting/Beauty", "false", false},
    {"UserSetting/UserID", "0", false},
    {"UserSetting/UserType", "null", false},
    {"UserSetting/UserName", "null", false},
    {"UserSetting/CoursewareFolder", "", false},
};

// A file that is not INI would make the store refuse every write; keep it aside and start
// from the defaults instead.
QString usableFile(const QString& file) {
  // Made for the owner only; later saves keep the file's permissions.
  if (!QFile::exists(file)) {
    // Opening for writing is enough to create the file. An empty file is valid INI and reads as a
    // first run.
    QFile create(file);
    if (create.open(QIODevice::WriteOnly)) create.close();
  }
  // Applied at every start, so a file that already existed with wider access is narrowed as well.
  QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  if (QFile::exists(file)) {
    QSettings probe(file, QSettings::IniFormat);
    if (probe.status() == QSettings::FormatError) {
      const QString aside = file + QStringLiteral(".damaged");
      // rename does not overwrite an existing file, so the earlier copy has to go first. Only the
      // latest damaged file is kept.
      QFile::remove(aside);
      QFile::rename(file, aside);
      qWarning() << "config.ini unreadable, kept as" << aside;
    }
  }
  return file;
}
}  // namespace

KVRConfig* KVRConfig::getInstance() {
  static KVRConfig* instance = [] {
    auto* config = new KVRConfig(DirHelper::getInstance()->configPath() + QStringLiteral("/config.ini"));
    // fatalExit() skips destructors, so this hook is what gets unsaved values to disk on that
    // path. The instance is never deleted, which keeps the captured pointer valid.
    kvr::addExitHook([config] { config->sync(); });
    return config;
  }();
  return instance;
}

// usableFile() runs before m_settings opens the file, so the store starts on a readable file or on
// none. After a damaged file was set aside, Init/IsInit is missing and the first-run values are
// written. The codec has to be set before the first read.
KVRConfig::KVRConfig(const QString& file) : m_settings(usableFile(file), QSettings::IniFormat) {
  m_settings.setIniCodec("UTF-8");
  if (!flag("Init/IsInit")) writeFirstRunDefaults();
  // On a first run the table has just stored the current version, so this does nothing. After an
  // update it rewrites the flagged keys, Init/Version among them, which stops it from repeating at
  // the next start. Device choices are reset this way, while volume scales and user settings
  // survive.
  if (text("Init/Version") != QLatin1String(kvr::kVersion)) writeVersionDefaults();
}

void KVRConfig::writeFirstRunDefaults() {
  for (const Default& d : kDefaults) store(d.key, QString::fromUtf8(d.value));
}

void KVRConfig::writeVersionDefaults() {
  for (const Default& d : kDefaults)
    if (d.onVersionChange) store(d.key, QString::fromUtf8(d.value));
}

// Only empty text, false and 0 count as false, compared exactly. Any other text is true, including
// False and no.
bool KVRConfig::textToBool(const QString& text) {
  return !(text.isEmpty() || text == QLatin1String("false") || text == QLatin1String("0"));
}

// The fallback covers a missing key only; a key stored with empty text returns that empty text.
QString KVRConfig::text(const char* key, const QString& absent) {
  QMutexLocker lock(&m_mutex);
  return m_settings.value(QLatin1String(key), absent).toString();
}

bool KVRConfig::flag(const char* key, bool absent) {
  QMutexLocker lock(&m_mutex);
  const QVariant v = m_settings.value(QLatin1String(key));
  // Missing and empty differ here: with absent set to true, a missing key gives true but a stored
  // empty value gives false.
  if (!v.isValid()) return absent;
  return textToBool(v.toString());
}

int KVRConfig::number(const char* key, int absent) {
  QMutexLocker lock(&m_mutex);
  bool ok = false;
  // Spaces around the digits are accepted, so a stored 3 with blanks still reads as 3, while abc
  // or empty text gives the fallback.
  const int n = m_settings.value(QLatin1String(key)).toString().trimmed().toInt(&ok);
  return ok ? n : absent;  // a value of the wrong kind reads as the default
}

// Everything is stored in its text form, so a bool becomes true or false, as textToBool() expects.
// QSettings writes to disk later from the event loop, or at sync().
void KVRConfig::store(const char* key, const QVariant& value) {
  QMutexLocker lock(&m_mutex);
  m_settings.setValue(QLatin1String(key), value.toString());
  // Counted after the value is in place and still under the lock, so a reader that notices the new
  // count finds the new value.
  m_changes.fetch_add(1, std::memory_order_release);
}

void KVRConfig::sync() {
  QMutexLocker lock(&m_mutex);
  // Besides writing, sync() loads changes that another process made to the file, so it counts as a
  // change even when nothing was stored here.
  m_settings.sync();
  m_changes.fetch_add(1, std::memory_order_release);
}

void KVRConfig::setCameraIndex(int index) { store("DeviceTest/CameraIndex", index); }
void KVRConfig::setSpeakerIndex(int index) { store("DeviceTest/SpeakerIndex", index); }
void KVRConfig::setMicIndex(int index) { store("DeviceTest/MicIndex", index); }
// A missing or non-numeric index reads as -1, the same value that the first-run table writes.
int KVRConfig::getCameraIndex() { return number("DeviceTest/CameraIndex", -1); }
int KVRConfig::getSpeakerIndex() { return number("DeviceTest/SpeakerIndex", -1); }
int KVRConfig::getMicIndex() { return number("DeviceTest/MicIndex", -1); }

void KVRConfig::setMacModel(QString modelName) { store("System/MacModel", modelName); }
QString KVRConfig::getMacModel() { return text("System/MacModel"); }

void KVRConfig::setCameraName(QString name) { store("DeviceTest/CameraName", name); }
void KVRConfig::setSpeakerName(QString name) { store("DeviceTest/SpeakerName", name); }
void KVRConfig::setMicName(QString name) { store("DeviceTest/MicName", name); }
QString KVRConfig::getCameraName() { return text("DeviceTest/CameraName"); }
QString KVRConfig::getSpeakerName() { return text("DeviceTest/SpeakerName"); }
QString KVRConfig::getMicName() { return text("DeviceTest/MicName"); }

// Looks at the saved ids, not at the hardware. The result is empty when both are set and
// NoMicNoSpeaker when neither is; a missing camera is not reported.
QString KVRConfig::existNecessaryDevice() {
  QString missing;
  if (getMicId().isEmpty()) missing += QStringLiteral("NoMic");
  if (getSpeakerId().isEmpty()) missing += QStringLiteral("NoSpeaker");
  return missing;
}

void KVRConfig::setCameraId(QString id) {
  // An empty id is only warned about and is stored all the same, replacing the previous one. The
  // speaker and microphone setters do likewise.
  if (id.isEmpty()) qDebug() << "警告：警告！！！！！！！！！！！！！！cameraid为空";
  store("DeviceTest/CameraTagId", id);
}
void KVRConfig::setSpeakerId(QString id) {
  if (id.isEmpty()) qDebug() << "警告：警告！！！！！！！！！！！！！！speakid为空";
  store("DeviceTest/SpeakerTagId", id);
}
void KVRConfig::setMicId(QString id) {
  if (id.isEmpty()) qDebug() << "警告：警告！！！！！！！！！！！！！！mic id为空";
  store("DeviceTest/MicTagId", id);
}
QString KVRConfig::getCameraId() { return text("DeviceTest/CameraTagId"); }
QString KVRConfig::getSpeakerId() { return text("DeviceTest/SpeakerTagId"); }
QString KVRConfig::getMicId() { return text("DeviceTest/MicTagId"); }

// The scale is kept as the text given, without parsing or range check, so callers convert it
// themselves.
void KVRConfig::setSpeakerVolumeScale(QString number) { store("DeviceTest/SpeakerVolumeScale", number); }
void KVRConfig::setMicVolumeScale(QString number) { store("DeviceTest/MicVolumeScale", number); }
QString KVRConfig::getSpeakerVolumeScale() { return text("DeviceTest/SpeakerVolumeScale", QStringLiteral("1.0")); }
QString KVRConfig::getMicVolumeScale() { return text("DeviceTest/MicVolumeScale", QStringLiteral("1.0")); }

// Mode 1 leaves the address alone, 2 puts the CDN address in place of scheme and host, 3 turns
// https into http, and 4 does both.
QString KVRConfig::applyVariant(const QString& url, int mode, const QString& cdn) {
  static const QRegularExpression schemeAndHost(QStringLiteral("(http|https)://(\\w+(\\.)?)+"));
  QString out = url;
  // Must come before the scheme change: in mode 4 the CDN address brings its own https, which the
  // next step then turns into http. The path after the host is kept.
  if (mode == 2 || mode == 4) out.replace(schemeAndHost, cdn);
  if (mode == 3 || mode == 4) out.replace(QStringLiteral("https"), QStringLiteral("http"));
  return out;
}

// The debug address wins over the accelerated one, and both are returned without CDN or scheme
// changes. Only the ordinary address goes through the stored mode.
QString KVRConfig::getMainUrl() {
  const QString url = text("Browser/MainUrl");
  if (flag("Browser/MainDebugUrlSwitch")) return text("Browser/MainDebugUrl");
  if (flag("Browser/MainGlobalAccSwitch")) return text("Browser/MainGlobalAccUrl", QString::fromUtf8(kAcceleratedUrl));
  int mode = getMainUrlMode();
  static const char* const names[] = {"DisableUrlCDN,HTTPS", "EnableUrlCDN,HTTPS", "DisableUrlCDN,HTTP",
                                      "EnableUrlCDN,HTTP"};
  // An out-of-range mode, say 9 from an edited file, falls back to 1. This also keeps the index
  // into names within its four entries.
  if (mode < 1 || mode > 4) mode = 1;
  TSpdlog::getInstance()->netInfo(QString::fromUtf8(names[mode - 1]));
  return applyVariant(url, mode, text("Browser/CDNUrl", QString::fromUtf8(kCdnUrl)));
}

// Lists every address that getMainUrl() can return under the current switches: one for debug or
// acceleration, otherwise all four variants. The two methods must test the switches in the same
// order, or the page in use could be absent from the list.
QStringList KVRConfig::pageAddresses() {
  if (flag("Browser/MainDebugUrlSwitch")) return {text("Browser/MainDebugUrl")};
  if (flag("Browser/MainGlobalAccSwitch")) return {text("Browser/MainGlobalAccUrl", QString::fromUtf8(kAcceleratedUrl))};
  const QString url = text("Browser/MainUrl");
  const QString cdn = text("Browser/CDNUrl", QString::fromUtf8(kCdnUrl));
  QStringList out;
  for (int mode = 1; mode <= 4; ++mode) out << applyVariant(url, mode, cdn);
  return out;
}

QString KVRConfig::get404Url() {
  // The resources path is absolute, so joining it to the prefix gives three slashes, as a local
  // file URL needs.
  return QStringLiteral("file://") + DirHelper::getInstance()->macResourcesPath() + QStringLiteral("/res/html/404.html");
}

QString KVRConfig::getDebugGingUrl() { return QStringLiteral("http://127.0.0.1:%1").arg(getWebDebugPort()); }

void KVRConfig::addMainUrlMode() {
  const int mode = getMainUrlMode();
  // Steps through 1, 2, 3, 4 and back to 1, so repeated calls try each address variant in turn.
  setMainUrlMode(mode <= 3 ? mode + 1 : 1);
}
void KVRConfig::setMainUrlMode(int mode) { store("Browser/MainUrlMode", mode); }
int KVRConfig::getMainUrlMode() { return number("Browser/MainUrlMode", 1); }
void KVRConfig::setGlobalAccSwicth(bool mode) { store("Browser/MainGlobalAccSwitch", mode); }
bool KVRConfig::getGlobalAccSwicth() { return flag("Browser/MainGlobalAccSwitch"); }

// Held in memory only, so it does not survive a restart.
void KVRConfig::setIsOpenUrl(bool flag) { m_isOpenUrl = flag; }
bool KVRConfig::getIsOpenUrl() { return m_isOpenUrl; }

double KVRConfig::getDpiRate() { return 1.0; }
QString KVRConfig::getVersion() { return QString::fromUtf8(kvr::kVersion); }

QString KVRConfig::getLastCameraStatus() { return text("UserSetting/CameraStatus"); }
void KVRConfig::setLastCameraStatus(QString flag) { store("UserSetting/CameraStatus", flag); }
QString KVRConfig::getLastMicStatus() { return text("UserSetting/MicStatus"); }
void KVRConfig::setLastMicStatus(QString flag) { store("UserSetting/MicStatus", flag); }
QString KVRConfig::getLastSpeakerStatus() { return text("UserSetting/SpeakerStatus"); }
void KVRConfig::setLastSpeakerStatus(QString flag) { store("UserSetting/SpeakerStatus", flag); }

QString KVRConfig::getH5Guid() { return text("Init/H5Guid"); }
void KVRConfig::setH5Guid(QString guid) { store("Init/H5Guid", guid); }

// The first-run table has no entry for this key, so the true given here is the real default until
// a value is stored.
bool KVRConfig::getHardwareAcceleration() { return flag("Init/HardwareAcceleration", true); }
void KVRConfig::setHardwareAcceleration(bool flag) { store("Init/HardwareAcceleration", flag); }
bool KVRConfig::getQMLRenderAuto() { return flag("Init/QMLRenderAuto", true); }
QString KVRConfig::getQMLRender() { return text("Init/QMLRender", QStringLiteral("GL")); }
void KVRConfig::setQMLRender(QString flag) {
  // Matching is exact, so gl is replaced by GL like any unknown name. The getter does not repeat
  // this test and returns a hand-edited value as it is.
  if (flag != QLatin1String("GL") && flag != QLatin1String("GLES") && flag != QLatin1String("SOFT"))
    flag = QStringLiteral("GL");
  store("Init/QMLRender", flag);
}
bool KVRConfig::getWebGPURasterization() { return flag("Init/WebGPURasterization"); }
void KVRConfig::setWebGPURasterization(bool flag) { store("Init/WebGPURasterization", flag); }
bool KVRConfig::getWebIgnoreBlacklist() { return flag("Init/WebIgnoreBlacklist"); }
void KVRConfig::setWebIgnoreBlacklist(bool flag) { store("Init/WebIgnoreBlacklist", flag); }

bool KVRConfig::getBeauty() { return flag("UserSetting/Beauty"); }
void KVRConfig::setBeauty(bool flag) { store("UserSetting/Beauty", flag); }
bool KVRConfig::getProtectedEye() { return flag("UserSetting/ProtectedEye"); }
double KVRConfig::getProtectedEyeValue() {
  bool ok = false;
  const double v = text("UserSetting/ProtectedEyeValue").toDouble(&ok);
  // Text that is not a number gives the same 0.3 that the first run stores.
  return ok ? v : 0.3;
}
void KVRConfig::setProtectedEye(bool flag) { store("UserSetting/ProtectedEye", flag); }
void KVRConfig::setProtectedEyeValue(double value) { store("UserSetting/ProtectedEyeValue", value); }

bool KVRConfig::getWebDebugMode() { return flag("Browser/DebugMode"); }
// getDebugGingUrl() builds its local address from this port, so both follow the same stored value.
int KVRConfig::getWebDebugPort() { return number("Browser/Port", 40960); }
bool KVRConfig::getClearBrowserFlag() { return flag("Browser/ClearData"); }
void KVRConfig::setClearBrowserStatus(bool flag) { store("Browser/ClearData", flag); }

void KVRConfig::setUserID(QString id) { store("UserSetting/UserID", id); }
QString KVRConfig::getUserID() { return text("UserSetting/UserID", QStringLiteral("0")); }
void KVRConfig::setUserType(QString type) { store("UserSetting/UserType", type); }
QString KVRConfig::getUserType() { return text("UserSetting/UserType", QStringLiteral("null")); }
void KVRConfig::setUserNmae(QString name) { store("UserSetting/UserName", name); }

void KVRConfig::setCurrentToken(QString token) { store("VideoRotate/CurrentToken", token); }
// Without a stored token the result is the word null, not empty text, so callers cannot test for
// absence with isEmpty().
QString KVRConfig::getCurrentToken() { return text("VideoRotate/CurrentToken", QStringLiteral("null")); }
void KVRConfig::setAngleToken(QString token) { store("VideoRotate/AngleToken", token); }
QString KVRConfig::getAngleToken() { return text("VideoRotate/AngleToken", QStringLiteral("null")); }
// Turns by a quarter and wraps: 0, 90, 180, 270, then (270 + 90) % 360 gives 0 again. The getter
// finishes before store() takes the mutex, so the two locks never nest.
void KVRConfig::AddUser1Angle() { store("VideoRotate/User1Angle", (getUser1Angle() + 90) % 360); }
int KVRConfig::getUser1Angle() { return number("VideoRotate/User1Angle", 0); }
void KVRConfig::AddUser2Angle() { store("VideoRotate/User2Angle", (getUser2Angle() + 90) % 360); }
int KVRConfig::getUser2Angle() { return number("VideoRotate/User2Angle", 0); }
// Takes no value: each call inverts the stored flag. A missing key reads as false, so the first
// call stores true.
void KVRConfig::setUser1Flip() { store("VideoRotate/User1Flip", !getUser1Flip()); }
bool KVRConfig::getUser1Flip() { return flag("VideoRotate/User1Flip"); }
void KVRConfig::setUser2Flip() { store("VideoRotate/User2Flip", !getUser2Flip()); }
bool KVRConfig::getUser2Flip() { return flag("VideoRotate/User2Flip"); }

void KVRConfig::setCoursewareFolder(QString file) { store("UserSetting/CoursewareFolder", file); }
QString KVRConfig::getCoursewareFolder() { return text("UserSetting/CoursewareFolder"); }

bool KVRConfig::getPenFlag() { return flag("Browser/Pen"); }
void KVRConfig::setPenFlag(bool flag) { store("Browser/Pen", flag); }
// This key is not in the first-run table either; until it is set, the flag reads false.
bool KVRConfig::getHomeFlag() { return flag("Browser/Reset"); }
void KVRConfig::setHomeFlag(bool flag) { store("Browser/Reset", flag); }

// Kept in memory and not in the file, so each start begins without the last session's state.
bool KVRConfig::isMimi() { return m_mini; }
void KVRConfig::setMini(bool mini) { m_mini = mini; }

quint64 KVRConfig::getSystemPhysicalTotalRAM() {
  bool ok = false;
  // Returns 0 when the key is missing or holds more than digits, such as 8 GB, so 0 has to be read
  // as unknown.
  const quint64 v = text("System/RAM").toULongLong(&ok);
  return ok ? v : 0;
}

// For keys chosen by the caller at run time. It writes the same true and false texts as store(),
// so flag() can read the value back.
void KVRConfig::set(const QString& key, bool value) {
  QMutexLocker lock(&m_mutex);
  m_settings.setValue(key, value ? QStringLiteral("true") : QStringLiteral("false"));
  m_changes.fetch_add(1, std::memory_order_release);
}

bool KVRConfig::get(const QString& key) {
  QMutexLocker lock(&m_mutex);
  const QVariant v = m_settings.value(key);
  // A missing key gives false here; a caller that needs another default has to use flag() instead.
  return v.isValid() && textToBool(v.toString());
}
