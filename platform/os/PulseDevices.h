#pragma once

#include <QList>
#include <QString>

namespace kvr::os {

struct PulseDevice {
  QString name;         // the server's device name: what a stream is opened with, the stored id
  QString description;  // what the user is shown
};

// One reading of the PulseAudio server's devices.
struct PulseReading {
  enum State {
    NoServer,  // nothing answers (ALSA is all there is)
    Refused,   // a server runs but does not accept this client (access, cookie)
    Read,      // the lists below are the server's
  };
  State state = NoServer;
  QList<PulseDevice> sinks;
  QList<PulseDevice> sources;  // microphones and line inputs: sink monitors left out
  QString defaultSink;
  QString defaultSource;
};

// Asks the server the session names (PULSE_SERVER, client.conf) over a connection of its own,
// so any thread may call it; it gives up after timeoutMs. It never starts a server.
PulseReading readPulse(int timeoutMs = 2000);

}  // namespace kvr::os
