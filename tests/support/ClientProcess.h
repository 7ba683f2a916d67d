#pragma once

// The real client in a HOME of its own with its own PulseAudio (a null-sink speaker and a
// microphone playing a tone), every address pointed at local servers. Stopped by SIGTERM, then
// by its process id, at the latest when the object goes.
#include <QProcess>
#include <QString>
#include <QUrl>

#include "PulseAudioServer.h"

namespace kvr::test {
class LocalHttpServer;

class ClientProcess {
 public:
  ClientProcess(const QString& name, int toneHz);
  ~ClientProcess();

  QString dataRoot() const;
  QString log() const;  // today's application log

  // kitLines: the kit's own deployment.ini lines; pageQuery: the main page is
  // "<server>page/?<pageQuery>".
  bool start(const LocalHttpServer& server, const QUrl& roomServer, const QString& kitLines, const QString& pageQuery);
  void stop();

  QString home;
  PulseAudioServer pulse;
  QProcess process;
};

}  // namespace kvr::test
