/*
 * Runs the client program in a home folder of its own, with its own sound server and with settings
 * that point to the test's local servers. Construction declares the sound devices and makes the
 * folders; start brings up the sound server, writes both settings files and only then launches the
 * client, which needs them in place. The log is read back from the same data folder.
 */
#include "ClientProcess.h"


#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>

#include "LocalHttpServer.h"
#include "TestEnv.h"

namespace kvr::test {

ClientProcess::ClientProcess(const QString& name, int toneHz) {
  pulse.addSink(QStringLiteral("speaker"));
  pulse.addMicrophone(QStringLiteral("mic"), toneHz);
  home = kvr::test::home() + "/" + name;
  QDir().mkpath(home + "/runtime");
  // The runtime folder has to be accessible to its owner alone, as XDG_RUNTIME_DIR requires.
  QFile::setPermissions(home + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

ClientProcess::~ClientProcess() { stop(); }

QString ClientProcess::dataRoot() const { return home + "/.config/tessarin/kelvorin"; }

QString ClientProcess::log() const {
  // The file is looked up by today's date, so after midnight earlier lines are no longer found.
  return QString::fromUtf8(readFile(dataRoot() + "/log/KVRApp_" + QDate::currentDate().toString("yyyyMMdd") + ".log"));
}

// False if the sound server or the program does not start. kitLines follow the [Rtc] section
// directly, so lines without a section header of their own belong to it.
bool ClientProcess::start(const LocalHttpServer& server, const QUrl& roomServer, const QString& kitLines,
                          const QString& pageQuery) {
  if (!pulse.start()) return false;
  // The base has to end in a slash, since "ping" and "page/" are appended without one.
  const QString base = server.baseUrl();
  // Storage on a closed port; pings to loopback only.
  writeFile(dataRoot() + "/deployment.ini",
            QStringLiteral("[Api]\nMainBase=%1\nSecondaryBase=%1\nTestBase=%1\n[Upload]\nHost=%1\n"
                           "[Network]\nPingUrl=%1ping\nGateway=127.0.0.1\nDnsServer=127.0.0.1\n[Storage]\n"
                           "RegionalEndpoint=http://127.0.0.1:9\nAccelerationEndpoint=http://127.0.0.1:9\n"
                           "[Rtc]\nServerUrl=%2\n")
                    .arg(base, roomServer.toString())
                    .toUtf8() +
                kitLines.toUtf8());
  {
    // The inner block matters: QSettings writes its values out when destroyed, so the file is
    // complete before the client starts.
    QSettings s(dataRoot() + "/config/config.ini", QSettings::IniFormat);
    s.setValue("Init/IsInit", "true");
    s.setValue("Init/Version", "5.1.5");
    s.setValue("Browser/ClearData", "false");
    s.setValue("Browser/MainUrl", base + "page/?" + pageQuery);
    s.setValue("System/MacModel", "Test Machine");
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  // Has to agree with dataRoot, where the settings were just written. The other folders also stay
  // under the test's home, away from the user's own.
  env.insert("XDG_CONFIG_HOME", home + "/.config");
  env.insert("XDG_DATA_HOME", home + "/.local/share");
  env.insert("XDG_CACHE_HOME", home + "/.cache");
  env.insert("XDG_RUNTIME_DIR", home + "/runtime");
  env.insert("PULSE_SERVER", pulse.serverAddress());
  env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.setStandardOutputFile(QProcess::nullDevice());
  process.start(clientBinary(), QStringList());
  // True means that the process runs, not that its page has loaded.
  return process.waitForStarted(10000);
}

void ClientProcess::stop() {
  stopProcess(process);
}

}  // namespace kvr::test
