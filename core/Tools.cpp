/*
 * Carries out small desktop tasks over Qt and JlCompress: screen geometry, file trees, zip
 * archives, process control, an OpenGL probe and the masking of log texts. The methods keep no
 * state between calls; they work from their arguments and what the system reports. Screen queries
 * first ask for the screen list, which is empty without a GUI application, so they then answer
 * with empty values instead of touching GUI classes. Tree operations recurse folder by folder and
 * are not atomic: a failure part-way leaves the work done so far in place.
 */
#include "Tools.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSurfaceFormat>
#include <QWindow>

#include <JlCompress.h>

#include "LogMask.h"
#include "TSpdlog.h"

namespace {

// "\\" -> "/", with one trailing "/".
QString normaliseFolder(QString path) {
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  return path;
}

QList<QScreen*> appScreens() {
  // Screens exist only under a GUI application object.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
  return QGuiApplication::screens();
}

bool isInside(const QString& path, const QString& folder) {
  const QString cleanFolder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  const QString cleanPath = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  // The added slash makes the test respect folder names: "/a/bc" is not inside "/a/b". The folder
  // itself doesn't count as inside either, so a caller that accepts it must compare separately.
  return cleanPath.startsWith(cleanFolder + QLatin1Char('/'));
}

}  // namespace

double kvr::screenZoomFactor(int /*screen*/) { return 1.0; }

int kvr::screenIndexAt(const QList<QRect>& geometries, const QPoint& point) {
  for (int i = 0; i < geometries.size(); ++i) {
    const QRect& g = geometries.at(i);
    // g.left() + g.width() is one past QRect::right(), so neighbouring screens share a column.
    // With two screens 1920 wide at x 0 and 1920, the point x = 1920 gives index 0, because the
    // first match wins.
    if (g.left() <= point.x() && point.x() <= g.left() + g.width() && g.top() <= point.y() &&
        point.y() <= g.top() + g.height())
      return i;
  }
  return 0;
}

double Tools::getZoomFactor() { return kvr::screenZoomFactor(0); }

double Tools::getNowZoomFactor(QPoint mouse) { return kvr::screenZoomFactor(getMouseDesktopInt(mouse)); }

int Tools::getMouseDesktopInt(QPoint mouse) {
  QList<QRect> geometries;
  // The order of appScreens() is kept, so the index found here can be used in that same list by
  // getNowAvailableRect().
  for (QScreen* screen : appScreens()) geometries << screen->geometry();
  return kvr::screenIndexAt(geometries, mouse);
}

QRect Tools::getAvailableRect() {
  if (appScreens().isEmpty() || !QGuiApplication::primaryScreen()) return {};
  return QGuiApplication::primaryScreen()->availableGeometry();
}

QRect Tools::getNowAvailableRect(QPoint mouse) {
  const QList<QScreen*> screens = appScreens();
  // With no screens the index is 0 and the list is empty; value() then gives a null pointer where
  // at() would assert.
  QScreen* screen = screens.value(getMouseDesktopInt(mouse));
  return screen ? screen->availableGeometry() : QRect();
}

int Tools::getAvailableX() { return getAvailableRect().x(); }
int Tools::getAvailableY() { return getAvailableRect().y(); }
int Tools::getAvailableWidth() { return getAvailableRect().width(); }
int Tools::getAvailableHeight() { return getAvailableRect().height(); }
int Tools::getNowAvailableX(QPoint mouse) { return getNowAvailableRect(mouse).x(); }
int Tools::getNowAvailableY(QPoint mouse) { return getNowAvailableRect(mouse).y(); }
int Tools::getNowAvailableWidth(QPoint mouse) { return getNowAvailableRect(mouse).width(); }
int Tools::getNowAvailableHeight(QPoint mouse) { return getNowAvailableRect(mouse).height(); }

QPoint Tools::getMousePos() { return appScreens().isEmpty() ? QPoint() : QCursor::pos(); }

QRectF Tools::getMainWindowRECT() {
  if (appScreens().isEmpty()) return QRectF(0, 0, 0, 0);
  // Null while no window of this application has the focus, so the result depends on the focus at
  // the moment of the call.
  QWindow* window = QGuiApplication::focusWindow();
  if (!window) return QRectF(0, 0, 0, 0);
  return QRectF(window->x(), window->y(), window->width(), window->height());
}

QString Tools::formatPath(QString path) { return path.remove(QStringLiteral("file://"), Qt::CaseSensitive); }

QString Tools::getFileName(QString fullName) { return QFileInfo(fullName).fileName(); }

QStringList Tools::getFileNames(QString path, QStringList nameFilters) {
  // Lists one level only and gives bare names, unlike the overloads below, which walk the whole
  // tree.
  return QDir(path).entryList(nameFilters, QDir::Files | QDir::Readable);
}

void Tools::getFileNames(QString path, QHash<QString, QString>& files) {
  // The closing slash makes the removal below leave a clean key: for "/data/logs" the file
  // "/data/logs/a/b.txt" gets the key "a/b.txt". Pass an absolute path, since files in subfolders
  // are listed by their absolute path and the folder text must be its prefix.
  const QString folder = normaliseFolder(path);
  QStringList list;
  recursiveFileNames(folder, list);
  for (const QString& full : list) {
    QString relative = full;
    relative.remove(folder);
    files.insert(relative, full);
  }
}

void Tools::getFileNames(QString path, QHash<QString, QString>& files, QStringList suffixes) {
  const QString folder = normaliseFolder(path);
  QStringList reduced;
  for (const QString& suffix : suffixes) {
    // Suffixes are literal texts, not patterns.
    reduced << QRegularExpression::escape(suffix.mid(suffix.lastIndexOf(QLatin1Char('.')) + 1));
  }
  const QRegularExpression pattern(QStringLiteral("(^\\S+\\.(") + reduced.join(QLatin1Char('|')) +
                                   QStringLiteral(")$)"));
  QStringList list;
  recursiveFileNames(folder, list);
  for (const QString& full : list) {
    QString relative = full;
    relative.remove(folder);
    // One match is enough. The pattern allows no white space, so a space in the folder's own path
    // spoils the full path but not the relative one.
    if (pattern.match(relative).hasMatch() || pattern.match(full).hasMatch()) files.insert(relative, full);
  }
}

// Appends to the list without clearing it, so the caller decides what it starts with. Links to
// folders are skipped, which keeps a link cycle from recursing without end; links to files are
// listed. QDir's default filter leaves hidden entries out.
void Tools::recursiveFileNames(QString path, QStringList& list) {
  const QFileInfoList entries = QDir(path).entryInfoList();
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
    if (entry.isDir() && !entry.isSymLink())
      recursiveFileNames(entry.absoluteFilePath(), list);
    else if (entry.isFile())
      list << entry.filePath();
  }
}

bool Tools::copyDirectoryFiles(QDir from, QDir to, bool overwrite) {
  const QFileInfo source(from.absolutePath());
  // The source may also be a single file, which is then copied into the target folder under its
  // own name.
  const QFileInfoList sources = source.isDir() ? from.entryInfoList() : QFileInfoList{source};
  // mkdir() creates one level only, so the parent of the target must exist. In the recursion it
  // does, because each folder is made before its contents.
  if (!to.exists() && !to.mkdir(to.absolutePath())) {
    TSpdlog::getInstance()->otherError(QStringLiteral("创建目录失败:path:") + to.absolutePath());
    return false;
  }
  for (const QFileInfo& entry : sources) {
    const QString name = entry.fileName();
    if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
    if (entry.isDir()) {
      if (!copyDirectoryFiles(QDir(entry.filePath()), QDir(to.filePath(name)), overwrite)) return false;
    } else {
      const QString target = to.filePath(name);
      // QFile::copy() refuses an existing target, so the old file has to go first. Without
      // overwrite an existing file makes the copy fail and ends the whole run with false.
      if (overwrite && QFileInfo(target).isFile()) to.remove(name);
      if (!QFile::copy(entry.filePath(), target)) return false;
    }
  }
  return true;
}

bool Tools::deleteDirectory(QString path) {
  const QString folder = normaliseFolder(path);
  QDir dir(folder);
  if (!dir.exists()) return false;
  const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::Drives | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    // A link is removed as an entry, never followed out of the tree.
    if (entry.isDir() && !entry.isSymLink())
      deleteDirectory(entry.absoluteFilePath());
    else
      QFile::remove(entry.absoluteFilePath());
  }
  // Only the folder itself: its parents may be folders of the layout.
  return QDir().rmdir(dir.absolutePath());
}

void Tools::deleteFile(QString path) {
  const QFileInfo info(path);
  // QDir::remove() deletes files only, so a folder's path has no effect here.
  if (info.exists()) info.dir().remove(info.fileName());
}

bool Tools::createDirectory(QString parent, QString name) {
  QDir dir(parent);
  // An entry that already exists counts as success, so repeated calls are harmless. The parent
  // must exist, as mkdir() makes no missing levels.
  if (dir.exists(name) || dir.mkdir(name)) return true;
  TSpdlog::getInstance()->otherError(QStringLiteral("创建目录失败:path:") + parent + QStringLiteral(" dirname:") +
                                     name);
  return false;
}

bool Tools::createDirectory(QString path) {
  QString normalised = path;
  normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // The greedy first group runs to the last separator: "/a/b/c" and "/a/b/c/" both give parent
  // "/a/b" and name "c". The second pattern is needed for the closing slash, which would otherwise
  // leave the name empty. Only the last level is created.
  const QRegularExpression pattern(normalised.endsWith(QLatin1Char('/')) ? QStringLiteral("^(.*)(/)(.*)(/)$")
                                                                         : QStringLiteral("^(.*)(/)(.*)$"));
  const QRegularExpressionMatch match = pattern.match(normalised);
  if (match.hasMatch()) {
    // "/data" leaves the first group empty, which here means the root. A text without a slash
    // doesn't match at all and ends in the error below.
    QDir dir(match.captured(1).isEmpty() ? QStringLiteral("/") : match.captured(1));
    const QString name = match.captured(3);
    if (!name.isEmpty() && (dir.exists(name) || dir.mkdir(name))) return true;
  }
  TSpdlog::getInstance()->otherError(QStringLiteral("创建目录失败:path:") + path);
  return false;
}

bool Tools::zipGenerate(QString folder, QString zipFile) {
  // JlCompress skips the archive it is writing, so the zip file may lie inside the folder.
  return JlCompress::compressDir(zipFile, folder, true);
}

QStringList Tools::unzipGenerate(QString zipFile, QString folder) {
  // Every name is checked before anything is extracted, so one bad entry leaves the disk
  // untouched. An empty result stands for an unreadable archive, an empty one or a rejected one.
  const QStringList names = JlCompress::getFileList(zipFile);
  if (names.isEmpty()) return {};
  const QString target = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  for (const QString& name : names) {
    // Entries must stay inside the target folder.
    const QString entry = QDir::cleanPath(target + QLatin1Char('/') + name);
    // With target "/tmp/out" the name "../x" resolves to "/tmp/x" and is refused, while "a/../b"
    // resolves to "/tmp/out/b" and passes. An entry equal to the target, such as "./", is allowed.
    if (QDir::isAbsolutePath(name) || (entry != target && !isInside(entry, target))) {
      TSpdlog::getInstance()->otherError(QStringLiteral("解压失败，非法路径:") + name);
      return {};
    }
  }
  return JlCompress::extractDir(zipFile, folder);
}

// Text that is not valid JSON, or whose top level is an array, gives an empty map and no error.
QVariantMap Tools::getJsonToMap(QString json) { return QJsonDocument::fromJson(json.toUtf8()).object().toVariantMap(); }

void Tools::quitApp() {
  // Logged before the quit request, while the application is still fully running. quit() only asks
  // the event loop to end, so control returns to the caller.
  TSpdlog::getInstance()->uiClick(QStringLiteral("退出主进程"));
  QCoreApplication::quit();
}

// The started process lives on after this one ends; true means that it was launched, not that it
// worked.
bool Tools::startProcess(QString path) { return QProcess::startDetached(path, {path}); }

void Tools::killProcess(QString /*process*/) {}

void Tools::reinstall() {}

bool Tools::getTask(QString /*name*/, unsigned long& /*pid*/) { return false; }

bool Tools::getTask(QString /*name*/, QList<int>& /*pids*/) { return false; }

// Tries to create a real context for each version and profile: 28 for desktop GL and 4 for GLES,
// so it is slow enough to keep off frequent paths. The findings go to the debug output, not into
// the return value.
QString Tools::getSupportOpenGLVersion() {
  if (appScreens().isEmpty()) return QString();
  QOffscreenSurface surface;
  surface.create();
  auto probe = [&surface](QSurfaceFormat::RenderableType type, int major, int minor,
                          QSurfaceFormat::OpenGLContextProfile profile) {
    QSurfaceFormat format;
    format.setRenderableType(type);
    format.setVersion(major, minor);
    format.setProfile(profile);
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create()) return false;
    // A driver may create a context other than the one asked for, so the format obtained is what
    // counts. A higher version passes: asked for 3.3 and given 4.5, the pair (4, 5) is not less
    // than (3, 3).
    const QSurfaceFormat got = context.format();
    if (got.renderableType() != type) return false;
    if (got.version() < qMakePair(major, minor)) return false;
    // GLES has no profiles, so the profile is compared for desktop GL only.
    return type != QSurfaceFormat::OpenGL || got.profile() == profile;
  };
  struct GlVersion {
    int major, minor;
    bool withNoProfile;
  };
  const GlVersion desktop[] = {{2, 0, true},  {2, 1, true},  {3, 0, true},  {3, 1, true},
                               {3, 2, false}, {3, 3, false}, {4, 0, false}, {4, 1, false},
                               {4, 2, false}, {4, 3, false}, {4, 4, false}, {4, 5, false}};
  // The names are padded to six characters so that the output lines up.
  const std::pair<QSurfaceFormat::OpenGLContextProfile, const char*> profiles[] = {
      {QSurfaceFormat::NoProfile, "noprof"},
      {QSurfaceFormat::CoreProfile, "core  "},
      {QSurfaceFormat::CompatibilityProfile, "compat"}};
  for (const GlVersion& v : desktop) {
    for (const auto& p : profiles) {
      // Profiles came with OpenGL 3.2, so a request without one is tried only for the versions
      // below it.
      if (p.first == QSurfaceFormat::NoProfile && !v.withNoProfile) continue;
      const bool yes = probe(QSurfaceFormat::OpenGL, v.major, v.minor, p.first);
      qDebug().noquote() << QStringLiteral("Support for GL %1.%2 %3 %4")
                                .arg(v.major)
                                .arg(v.minor)
                                .arg(QLatin1String(p.second), yes ? QStringLiteral("yes") : QStringLiteral("no"));
    }
  }
  const std::pair<int, int> gles[] = {{2, 0}, {3, 0}, {3, 1}, {3, 2}};
  for (const auto& v : gles) {
    const bool yes = probe(QSurfaceFormat::OpenGLES, v.first, v.second, QSurfaceFormat::NoProfile);
    qDebug().noquote() << QStringLiteral("Support for GLES %1.%2 %3")
                              .arg(v.first)
                              .arg(v.second)
                              .arg(yes ? QStringLiteral("yes") : QStringLiteral("no"));
  }
  return QString();
}

QString Tools::clipForLog(QString text) { return kvr::clipForLog(text); }

QString Tools::maskCredentials(QString text) {
  // Named values are masked first; the voice sign-in carries its values by position, without
  // names, and needs the separate step below.
  QString out = kvr::maskCredentials(text, {QStringLiteral("account")});
  static const QString voiceInit = QStringLiteral("VoiceInit:");
  const int at = out.indexOf(voiceInit);
  if (at < 0) return out;
  // The two fields after the name are the account and the password; later fields stay.
  const int start = at + voiceInit.size();
  QStringList fields = out.mid(start).split(QLatin1Char(':'));
  // "VoiceInit:u1:pw:9" keeps only the "9" readable. The size check covers a text that stops after
  // the first field.
  for (int i = 0; i < fields.size() && i < 2; ++i) fields[i] = QString::fromLatin1(kvr::kMaskedValue);
  return out.left(start) + fields.join(QLatin1Char(':'));
}
