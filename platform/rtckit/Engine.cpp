#include "RtcEngine.h"

namespace rtckit {

class Engine::Private {
 public:
  EngineConfig config;
};

Engine::Engine(const EngineConfig& config, QObject* parent) : QObject(parent), d(new Private) { d->config = config; }
Engine::~Engine() = default;
void Engine::setEvents(EngineEvents*) {}
void Engine::setTaps(MediaTaps*) {}
void Engine::joinRoom(const QString&, const QString&, const QString&) {}
void Engine::leaveRoom() {}
bool Engine::inRoom() const { return false; }
QString Engine::roomId() const { return {}; }
QString Engine::userId() const { return {}; }
void Engine::setPublishing(bool) {}
void Engine::subscribe(const QString&) {}
void Engine::unsubscribe(const QString&) {}
QStringList Engine::remoteUsers() const { return {}; }
bool Engine::setCamera(const QString&) { return false; }
bool Engine::setMicrophone(const QString&) { return false; }
bool Engine::setSpeaker(const QString&) { return false; }
void Engine::enableLocalVideo(bool) {}
void Engine::enableLocalAudio(bool) {}
void Engine::muteAllRemoteAudio(bool) {}
void Engine::setPlaybackVolume(int) {}
int Engine::rttMs() const { return 0; }
bool Engine::mediaLoad(const QString&) { return false; }
void Engine::mediaStart() {}
void Engine::mediaPause() {}
void Engine::mediaResume() {}
void Engine::mediaStop() {}
void Engine::mediaSeek(int64_t) {}
int64_t Engine::mediaPositionMs() const { return 0; }
int64_t Engine::mediaDurationMs() const { return 0; }
void Engine::setMediaVolume(int) {}
QList<DeviceInfo> Engine::cameras() { return {}; }
QList<DeviceInfo> Engine::microphones() { return {}; }
QList<DeviceInfo> Engine::speakers() { return {}; }

}  // namespace rtckit
