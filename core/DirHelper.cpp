/*
 * Decides where the client keeps its data and builds the folder paths from that one root. The
 * constructor takes the root from the per-user settings store, or the platform default when none
 * is saved, and creates the layout beneath it. Path getters join a folder name to the current
 * root, read under the mutex. Moving the root creates the new layout first, then saves the choice,
 * then switches the value that the getters use.
 */
#include "DirHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include "ExitHooks.h"

namespace {
// Installed copies have their root saved under this name; with another name they would go back to
// the default root.
const char* const kRootKey = "KVR_APP_DATA";

// QSettings can be neither copied nor moved, so this return by value relies on C++17 building the
// object directly in the caller. The application's names must be set before the first call, or a
// different store is opened.
QSettings userSettings() {
  // The per-user native store of this organisation and application.
  return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                   QCoreApplication::organizationName().isEmpty() ? QStringLiteral("tessarin")
                                                                  : QCoreApplication::organizationName(),
                   QCoreApplication::applicationName().isEmpty() ? QStringLiteral("kelvorin")
                                                                 : QCoreApplication::applicationName());
}
}  // namespace

DirHelper* DirHelper::getInstance() {
  static DirHelper* instance = new DirHelper();  // lives until the process ends
  return instance;
}

DirHelper::DirHelper() {
  // The text none stands for no saved root, so a missing key and a stored none both lead to the
  // default.
  QString root = userSettings().value(kRootKey, QStringLiteral("none")).toString();
  const bool stored = root != QLatin1String("none");
  if (!stored) root = defaultDataRoot();
  m_root = root;
  // Runs for a saved root too, so folders deleted since the last start are made again and their
  // permissions are set again.
  createDir(root);
  // Saved only once the layout exists, so a bad root never sticks.
  if (!stored) {
    QSettings s = userSettings();
    s.setValue(kRootKey, root);
    s.sync();
  }
}

QString DirHelper::defaultDataRoot() {
  return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

QString DirHelper::root() const {
  // The copy is taken under the lock, so a caller keeps a whole path even if the root moves right
  // after. Paths built earlier still point to the old root.
  QMutexLocker lock(&m_mutex);
  return m_root;
}

QString DirHelper::under(const char* folder) const { return root() + QLatin1Char('/') + QLatin1String(folder); }

QString DirHelper::configPath() { return under("config"); }
QString DirHelper::logPath() { return under("log"); }
QString DirHelper::logPathWithMedia() { return logPath() + QStringLiteral("/media"); }
QString DirHelper::logPathWithTRtc() { return logPath() + QStringLiteral("/trtc"); }
QString DirHelper::logPathWithAgora() { return logPath() + QStringLiteral("/agora"); }
QString DirHelper::dumpPath() { return under("dump"); }
QString DirHelper::recordPath() { return under("record"); }
QString DirHelper::dbPath() { return under("db"); }
QString DirHelper::downloadPath() { return under("download"); }
QString DirHelper::updatePath() { return under("update"); }
QString DirHelper::cefCachePath() { return under("cefCache"); }
QString DirHelper::getAppPath() { return QCoreApplication::applicationDirPath(); }
QString DirHelper::getAppData() { return root(); }
QString DirHelper::getCurrentDirPath() { return root(); }

// In an application bundle the program sits in Contents/MacOS, so one step up and into Resources
// gives Contents/Resources. Without such a folder the parent directory itself is returned.
// Symbolic links are resolved in both cases.
QString DirHelper::macResourcesPath() {
  QDir dir(QCoreApplication::applicationDirPath());
  dir.cdUp();
  const QString resources = dir.absoluteFilePath(QStringLiteral("Resources"));
  if (QFileInfo::exists(resources)) return QFileInfo(resources).canonicalFilePath();
  return QFileInfo(dir.absolutePath()).canonicalFilePath();
}

QString DirHelper::toPlatformPath(const QString& path) { return QDir::toNativeSeparators(path); }

void DirHelper::restrictToOwner(const QString& path) {
  const QFileInfo info(path);
  // Setting permissions follows a link and would change its target, which may lie outside the data
  // root.
  if (info.isSymLink()) return;
  // A directory needs the execute bit to be entered; files get read and write only.
  QFile::setPermissions(path, info.isDir() ? QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                           : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void DirHelper::createDir(const QString& base) {
  QDir dir;
  // mkpath also makes missing parents. fatalExit does not return, so the lines below can rely on
  // the base existing.
  if (!QFileInfo::exists(base) && !dir.mkpath(base)) kvr::fatalExit(QStringLiteral("Fatal:create dir error main path"));
  // Catches a base path that exists but is a plain file.
  if (!QFileInfo(base).isDir()) kvr::fatalExit(QStringLiteral("Fatal:create dir error av path"));
  // Recordings, logs and settings are the user's own: no other local user may read them.
  restrictToOwner(base);

  auto ensure = [&](const QString& path, const QString& fatal) {
    // mkdir makes a single level, so a parent must be ensured before its children; that is why log
    // comes before its media, trtc and agora folders.
    if (!QFileInfo(path).isDir() && !dir.mkdir(path)) kvr::fatalExit(fatal);
    restrictToOwner(path);
  };
  const QString log = base + QStringLiteral("/log");
  ensure(log, QStringLiteral("Fatal:create dir error log path"));
  for (const char* sub : {"/media", "/trtc", "/agora"})
    ensure(log + QLatin1String(sub), QStringLiteral("Fatal:create dir error log media path"));
  const struct {
    const char* folder;
    const char* line;
  } folders[] = {{"config", "Fatal:create dir error config path"},     {"record", "Fatal:create dir error record path"},
                 {"dump", "Fatal:create dir error dump path"},         {"db", "Fatal:create dir error db path"},
                 {"download", "Fatal:create dir error download path"}, {"cefCache", "Fatal:create dir error cefCache path"}};
  for (const auto& f : folders) ensure(base + QLatin1Char('/') + QLatin1String(f.folder), QString::fromUtf8(f.line));
}

// Callers create the layout first, since path getters on other threads use the new root as soon as
// it is assigned. Only that assignment needs the lock.
void DirHelper::setRootAndPersist(const QString& newRoot) {
  QSettings s = userSettings();
  s.setValue(kRootKey, newRoot);
  s.sync();
  QMutexLocker lock(&m_mutex);
  m_root = s.value(kRootKey).toString();
}

bool DirHelper::changeDirPath(QString path) {
  path.remove(QStringLiteral("file://"));
  static const QRegularExpression cjk(QStringLiteral("[\\x{4e00}-\\x{9fa5}]+"));
  // Paths containing Chinese characters in this range are refused before anything is created or
  // saved.
  if (cjk.match(path).hasMatch()) return false;
  const QString newRoot = path + QStringLiteral("/kelvorin");
  // Choosing the current location again counts as success and touches neither disk nor settings.
  if (newRoot == root()) return true;
  // The folders first: a root that cannot be made ends the process without being saved.
  createDir(newRoot);
  setRootAndPersist(newRoot);
  return true;
}

// Keeps the order used by changeDirPath(): create first, save afterwards. Files under the previous
// root are not moved.
void DirHelper::resetMainPath() {
  createDir(defaultDataRoot());
  setRootAndPersist(defaultDataRoot());
}

QStringList getDiskNames() {
  QStringList names;
  for (const QFileInfo& drive : QDir::drives()) names << drive.absolutePath();
  return names;
}

qint64 getDiskRemainSpace(QString) { return 0; }
qint64 getDiskTotalSpace(QString) { return 0; }
QString getSuggestDir() { return QString(); }
