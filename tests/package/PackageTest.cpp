// The Debian package this build makes (`cpack -G DEB`): what it holds, what it depends on, its
// menu entry, and its program started from an extracted copy against a local page.
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include "LocalHttpServer.h"
#include "LocalNtpServer.h"
#include "TestEnv.h"
#include "Version.h"

// Failures show paths and fields as text.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

using kvr::test::LocalHttpServer;
using kvr::test::LocalNtpServer;

namespace {
const QString kDeb = QStringLiteral(KVR_DEB_PATH);
const QString kAppDir = QStringLiteral("./opt/kelvorin");

struct Ran {
  int code = -1;
  QByteArray out;
  QByteArray err;
};
Ran run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  Ran r;
  if (!p.waitForStarted(10000)) return r;
  p.waitForFinished(120000);
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return r;
}

QString field(const QString& name) {
  return QString::fromUtf8(run("dpkg-deb", {"-f", kDeb, name}).out).trimmed();
}

// One line of `dpkg-deb --contents`: "-rwxr-xr-x root/root 123 2026-01-01 00:00 ./path[ -> target]".
struct Entry {
  QString mode;
  QString owner;
  QString target;
};
QMap<QString, Entry> contents() {
  QMap<QString, Entry> entries;
  const Ran r = run("dpkg-deb", {"--contents", kDeb});
  for (const QString& line : QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts)) {
    const QStringList f = line.split(' ', Qt::SkipEmptyParts);
    if (f.size() < 6) continue;
    QString path = f[5];
    if (path.size() > 2 && path.endsWith('/')) path.chop(1);
    entries.insert(path, {f[0], f[1], f.size() >= 8 && f[6] == "->" ? f[7] : QString()});
  }
  return entries;
}

// Extracts the package into a folder of this test's HOME; returns the folder.
QString extracted() {
  const QString root = kvr::test::home() + "/root";
  const Ran r = run("dpkg-deb", {"-x", kDeb, root});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  return root;
}

// What is installed here: every package and every name a package provides, with its version
// (empty for a provided name without one).
QMap<QString, QString> installedNames() {
  QMap<QString, QString> names;
  const Ran q = run("dpkg-query", {"-W", "-f=${db:Status-Abbrev}\t${Package}\t${Version}\t${Provides}\n"});
  for (const QString& line : QString::fromUtf8(q.out).split('\n', Qt::SkipEmptyParts)) {
    const QStringList f = line.split('\t');
    if (f.size() < 4 || !f[0].startsWith("ii")) continue;
    names.insert(f[1], f[2]);
    for (const QString& provided : f[3].split(',', Qt::SkipEmptyParts)) {
      const QString name = provided.trimmed().section(' ', 0, 0);
      const QRegularExpressionMatch m = QRegularExpression("\\(= *([^)]+)\\)").match(provided);
      if (!names.contains(name)) names.insert(name, m.hasMatch() ? m.captured(1).trimmed() : QString());
    }
  }
  return names;
}

// Whether one alternative of a Depends clause ("name", "name (>= 1.0)", "name:any") is satisfied.
bool satisfied(QString alternative, const QMap<QString, QString>& installed) {
  alternative = alternative.trimmed();
  const QString name = alternative.section(' ', 0, 0).section(':', 0, 0);
  if (!installed.contains(name)) return false;
  const int open = alternative.indexOf('(');
  if (open < 0) return true;
  const QStringList relation = alternative.mid(open + 1).remove(')').split(' ', Qt::SkipEmptyParts);
  if (relation.size() != 2 || installed.value(name).isEmpty()) return false;
  return run("dpkg", {"--compare-versions", installed.value(name), relation[0], relation[1]}).code == 0;
}

QString todaysLog() {
  return kvr::test::home() + "/.config/tessarin/kelvorin/log/KVRApp_" + QDate::currentDate().toString("yyyyMMdd") +
         ".log";
}
}  // namespace

TEST(DebianPackage, IsTheClientsVersionAndHoldsProgramResourcesMenuEntryAndIcon) {
  ASSERT_TRUE(QFileInfo(kDeb).isFile()) << kDeb.toStdString();
  EXPECT_EQ(QFileInfo(kDeb).fileName(), QString("kelvorin_%1_%2.deb").arg(kvr::kVersion, field("Architecture")));
  EXPECT_EQ(field("Package"), "kelvorin");
  EXPECT_EQ(field("Version"), kvr::kVersion);
  EXPECT_EQ(field("Architecture"), QString::fromUtf8(run("dpkg", {"--print-architecture"}).out).trimmed());

  const QMap<QString, Entry> entries = contents();
  ASSERT_FALSE(entries.isEmpty());
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    EXPECT_EQ(it->owner, "root/root") << it.key().toStdString();
    // Everything readable by every user; only the program and folders executable.
    if (it->mode.startsWith('d')) EXPECT_EQ(it->mode, "drwxr-xr-x") << it.key().toStdString();
  }
  EXPECT_EQ(entries.value(kAppDir + "/bin/kelvorin").mode, "-rwxr-xr-x");
  EXPECT_EQ(entries.value("./usr/bin/kelvorin").target, "../../opt/kelvorin/bin/kelvorin");
  EXPECT_EQ(entries.value("./usr/share/applications/kelvorin.desktop").mode, "-rw-r--r--");
  EXPECT_EQ(entries.value("./usr/share/icons/hicolor/scalable/apps/kelvorin.svg").mode, "-rw-r--r--");

  // The resources lie beside the program as in the build tree, every one of them.
  const QDir built(kvr::test::resourcesDir());
  int resources = 0;
  for (QDirIterator it(built.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext(); ++resources) {
    const QString rel = built.relativeFilePath(it.next());
    EXPECT_EQ(entries.value(kAppDir + "/Resources/" + rel).mode, "-rw-r--r--") << rel.toStdString();
  }
  EXPECT_GE(resources, 4);  // deployment defaults, translation, device-test music, error page
}

TEST(DebianPackage, DependsOnlyOnPackagesInstalledForRunningAndCoversWhatTheProgramLoads) {
  const QString depends = field("Depends");
  ASSERT_FALSE(depends.isEmpty());
  const QMap<QString, QString> installed = installedNames();
  for (const QString& clause : depends.split(',')) {
    bool any = false;
    for (const QString& alternative : clause.split('|')) any = any || satisfied(alternative, installed);
    EXPECT_TRUE(any) << "not installed here: " << clause.trimmed().toStdString();
  }
  // As a user installs it: apt takes the file and, on a machine set up by tools/install-deps,
  // installs nothing beside it.
  const Ran apt = run("apt-get", {"install", "-s", "--no-install-recommends", QFileInfo(kDeb).absoluteFilePath()});
  EXPECT_EQ(apt.code, 0) << apt.err.toStdString();
  const QStringList installs = QString::fromUtf8(apt.out).split('\n').filter(QRegularExpression("^Inst "));
  EXPECT_EQ(installs.size(), 1) << apt.out.toStdString();
  EXPECT_TRUE(installs.value(0).startsWith("Inst kelvorin (" + QString::fromLatin1(kvr::kVersion)))
      << apt.out.toStdString();
  // Linked libraries (found by dpkg-shlibdeps) and what is loaded by name at run time.
  const QStringList names = [&] {
    QStringList n;
    for (const QString& clause : depends.split(QRegularExpression("[,|]")))
      n << clause.trimmed().section(' ', 0, 0).section(':', 0, 0);
    return n;
  }();
  for (const char* want : {"libqt5webengine5", "libqt5quick5", "libavcodec59", "libavfilter8", "libgstreamer1.0-0",
                           "libquazip5-1", "libqt5sql5-sqlite", "libqt5multimedia5-plugins",
                           "qml-module-qtwebengine", "qml-module-qtquick-controls2", "qml-module-qtquick-dialogs",
                           "gstreamer1.0-plugins-bad", "gstreamer1.0-nice", "fonts-wqy-zenhei"})
    EXPECT_TRUE(names.contains(want)) << want << " missing from " << depends.toStdString();
  // Build and test tools stay out.
  for (const QString& name : names)
    EXPECT_FALSE(name.endsWith("-dev") || name == "janus" || name == "xvfb" || name == "cmake")
        << name.toStdString();
}

TEST(DebianPackage, MenuEntryIsValidAndStartsTheProgramWithItsIcon) {
  const QString root = extracted();
  const QString desktop = root + "/usr/share/applications/kelvorin.desktop";
  const Ran v = run("desktop-file-validate", {desktop});
  ASSERT_EQ(v.code, 0) << v.err.toStdString();
  // Hints and warnings count too.
  EXPECT_EQ(v.out + v.err, QByteArray());

  QMap<QString, QString> keys;
  for (const QString& line : QString::fromUtf8(kvr::test::readFile(desktop)).split('\n'))
    if (line.contains('=')) keys.insert(line.section('=', 0, 0), line.section('=', 1));
  // The command the menu runs is the package's link to its program.
  const QString program = keys.value("Exec").section(' ', 0, 0);
  const QFileInfo link(root + "/usr/bin/" + program);
  EXPECT_TRUE(link.isSymLink()) << program.toStdString();
  EXPECT_EQ(link.canonicalFilePath(), QFileInfo(root + "/opt/kelvorin/bin/kelvorin").canonicalFilePath());
  EXPECT_TRUE(link.isExecutable());
  const QByteArray icon =
      kvr::test::readFile(root + "/usr/share/icons/hicolor/scalable/apps/" + keys.value("Icon") + ".svg");
  EXPECT_TRUE(icon.startsWith("<svg")) << keys.value("Icon").toStdString();
}

// The page asks the client to close once the test lets it ("go" answers "yes"), so the run
// shows the page loaded, its script reaching the client, and the program's own way out.
TEST(DebianPackage, ExtractedProgramLoadsALocalPageAndQuitsWithCodeZero) {
  const QString root = extracted();
  LocalHttpServer service;
  LocalNtpServer ntp;
  LocalHttpServer::Reply page;
  page.body =
      "<!doctype html><html><body>class<script>"
      "setInterval(function () {"
      "  fetch('go').then(function (r) { return r.text(); }).then(function (t) {"
      "    if (t === 'yes') window.callQML('1', 'close_window');"
      "  }).catch(function () {});"
      "}, 200);"
      "</script></body></html>";
  page.headers << qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8"));
  service.route("GET", "/class/", page);
  const QString dataRoot = kvr::test::home() + "/.config/tessarin/kelvorin";
  // Every address on this machine; storage on a closed port.
  kvr::test::writeFile(dataRoot + "/deployment.ini",
                       QStringLiteral("[Api]\nMainBase=%1\nSecondaryBase=%1\nTestBase=%1\n[Upload]\nHost=%1\n"
                                      "[Network]\nPingUrl=%1ping\nGateway=127.0.0.1\nDnsServer=127.0.0.1\n"
                                      "[Time]\nServers=%2\n[Storage]\nRegionalEndpoint=http://127.0.0.1:9\n"
                                      "AccelerationEndpoint=http://127.0.0.1:9\n")
                           .arg(service.baseUrl(), ntp.address())
                           .toUtf8());
  {
    QSettings s(dataRoot + "/config/config.ini", QSettings::IniFormat);
    s.setValue("Init/IsInit", "true");
    s.setValue("Init/Version", kvr::kVersion);
    s.setValue("Browser/MainUrl", service.baseUrl() + "class/");
  }

  QProcess client;
  client.setProcessChannelMode(QProcess::ForwardedChannels);
  // Started as the menu starts it: through the link.
  client.start(root + "/usr/bin/kelvorin", QStringList());
  ASSERT_TRUE(client.waitForStarted(10000));
  kvr::test::StopOnExit stop{client};
  ASSERT_TRUE(kvr::test::waitFor([&] { return service.requestCount("/class/go") > 0; }, 90000))
      << kvr::test::readFile(todaysLog()).toStdString();
  LocalHttpServer::Reply go;
  go.body = "yes";
  service.route("GET", "/class/go", go);
  ASSERT_TRUE(client.waitForFinished(60000));
  EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(client.exitCode(), 0);

  const QString log = QString::fromUtf8(kvr::test::readFile(todaysLog()));
  EXPECT_TRUE(log.contains("启动：启动完成"));
  EXPECT_TRUE(log.contains("qpp->qml:complete app quit"));
  // The translation was found in the extracted resources beside the program.
  EXPECT_FALSE(log.contains("translator error")) << log.toStdString();
}
