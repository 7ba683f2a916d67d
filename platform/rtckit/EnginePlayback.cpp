// The room's pipeline as the engine uses it: the playback mix, its speaker and controls.
#include <malloc.h>

#include "EnginePrivate.h"

namespace rtckit {

void Engine::Private::buildPipeline() {
  if (mix) return;
  PlaybackMix::Hooks hooks;
  hooks.tap = [this](const int16_t* samples, size_t count) {
    std::shared_lock<std::shared_mutex> lock(tapLock);
    playChunker.push(samples, count, [this](const PcmFrame& f) {
      if (taps) taps->onPlaybackAudio(f);
    });
  };
  hooks.log = [this](bool warning, const QString& line) { log(line, warning); };
  hooks.latencyChanged = [this] {
    post([this] {
      if (mix) mix->recalculateLatency();
    });
  };
  playChunker.reset(config.playbackTap);
  auto made = std::make_unique<PlaybackMix>(config.playbackTap, std::move(hooks));
  if (!made->build(makeSpeaker())) return;
  mix = std::move(made);
  {
    std::lock_guard<std::mutex> lock(mediaSrcMutex);
    fileMix = mix.get();
  }
  applyPlaybackControls();
  mix->play();
}

// The speaker: the chosen device, else a paced sink so the playback tap runs in real time.
GstElement* Engine::Private::makeSpeaker() {
  const auto test = internal::testSourcesFor(q);
  GstElement* sink = nullptr;
  if (!(test && test->silentSpeaker)) scanDevices("Audio/Sink", &speakerId, &sink);
  if (!sink) {
    sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", TRUE, nullptr);
  }
  return sink;
}

void Engine::Private::swapSpeaker() {
  if (mix) mix->swapSpeaker(makeSpeaker());
}

void Engine::Private::destroyPipeline() {
  if (publisher) destroyPeer(publisher);
  publisher.reset();
  if (!mix) return;
  {
    std::lock_guard<std::mutex> lock(mediaSrcMutex);
    fileMix = nullptr;
  }
  std::unique_ptr<PlaybackMix> gone;
  {
    std::lock_guard<std::mutex> lock(mixerMutex);  // no subscriber joins it any more
    gone = std::move(mix);
  }
  gone->stop();
  gone.reset();
  // A room's media freed its buffers across the arenas of its threads: give whole free pages back.
  malloc_trim(0);
}

void Engine::Private::applyPlaybackControls() {
  if (!mix) return;
  mix->setVolume(playbackVolume / 100.0);
  for (auto& [id, r] : remotes) applyRemoteMute(r.peer);
}

void Engine::Private::applyRemoteMute(const PeerPtr& peer) {
  if (!peer || !peer->bin) return;
  if (GstElement* v = byName(peer->bin, "rmute")) {
    g_object_set(v, "mute", remoteMuted ? TRUE : FALSE, nullptr);
    gst_object_unref(v);
  }
}

}  // namespace rtckit
