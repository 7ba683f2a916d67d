// Periodic reports: speaking volumes, statistics, remote video on/off, and connections that
// stopped carrying media.
#include "EnginePrivate.h"

namespace rtckit {

// Video counts as flowing when a picture was seen less than one second ago. The listener hears
// only of changes: with the last picture 1.2 s old and videoOn still true, one "off" is sent, and
// further calls stay quiet.
void Engine::Private::checkVideo(const PeerPtr& peer) {
  if (!peer) return;
  const bool flowing = peer->videoSeen && g_get_monotonic_time() - peer->lastVideoUs < 1000000;
  if (flowing != peer->videoOn) {
    peer->videoOn = flowing;
    notify([id = peer->userId, flowing](EngineEvents* e) { e->onRemoteVideoState(id, flowing); });
  }
}

// A published stream always carries audio (silence at least): a subscription without any
// media for a while failed somewhere on the way, and is made again.
void Engine::Private::checkSubscriptions() {
  constexpr qint64 kSilentUs = 8000000;
  const qint64 now = g_get_monotonic_time();
  // The same for our own sending: its connection must be up soon after the offer.
  if (publisher && publisher->descriptionSent && !publisher->connected && now - publisher->offerSentUs > kSilentUs) {
    log(QStringLiteral("sending connection not up: sending again"), true);
    sendAgain();
  }
  QStringList stale;
  // The later of start and last media counts, so a new peer gets its full 8 s: started at 10 s
  // without media, it is stale after 18 s. A peer still waiting for its offer has no bin and is
  // skipped.
  for (auto& [id, r] : remotes)
    if (r.peer && r.peer->bin && now - qMax(r.peer->startedUs, r.peer->lastMediaUs.load()) > kSilentUs) stale << id;
  for (const QString& id : stale) {
    Remote& r = remotes[id];
    PeerPtr peer = r.peer;
    log(QStringLiteral("no media from %1: subscribing again").arg(id), true);
    // Must be empty before startSubscriber, which returns at once while a peer is set. The local
    // copy keeps the old peer alive for the steps below.
    r.peer.reset();
    if (peer->handle) janus.detach(peer->handle);
    destroyPeer(peer);
    if (peer->videoOn) notify([id](EngineEvents* e) { e->onRemoteVideoState(id, false); });
    if (r.subscribed) startSubscriber(id);
  }
}

void Engine::Private::reportVolumes() {
  if (!joined) return;
  QVector<UserVolume> v;
  // onMicSample raises micLevel to the loudest value; exchange(0) takes that peak and starts the
  // next period. The empty id stands for the local user.
  v.append(UserVolume{QString(), localAudioOn ? micLevel.exchange(0) : 0});
  for (auto& [id, r] : remotes)
    v.append(UserVolume{id, r.peer ? (remoteMuted ? 0 : r.peer->level.exchange(0)) : 0});
  notify([v](EngineEvents* e) { e->onVolumes(v); });
}

// Answers to the ping and the stats requests may arrive after the report is sent, so it carries
// the latest stored values.
void Engine::Private::requestStats() {
  if (!joined) return;
  janus.ping([this, sent = QDateTime::currentMSecsSinceEpoch()](const JanusClient::Reply& r) {
    if (r.ok) wsRtt = int(QDateTime::currentMSecsSinceEpoch() - sent);
  });
  auto ask = [this](const PeerPtr& peer) {
    if (!peer || !peer->webrtc) return;
    GstPromise* p = gst_promise_new_with_change_func(&Private::onStats, peer.get(), nullptr);
    g_signal_emit_by_name(peer->webrtc, "get-stats", nullptr, p);
  };
  ask(publisher);
  for (auto& [id, r] : remotes) ask(r.peer);
  EngineStats s;
  s.rttMs = rtt > 0 ? rtt.load() : wsRtt.load();
  // One way is taken as half the round trip, plus jitter: 80 ms and 12 ms give 52 ms.
  for (auto& [id, r] : remotes)
    if (r.peer) s.remoteAudioDelayMs.append({id, s.rttMs / 2 + r.peer->jitterMs.load()});
  notify([s](EngineEvents* e) { e->onStats(s); });
}

void Engine::Private::onStats(GstPromise* promise, gpointer ud) {
  auto* peer = static_cast<Peer*>(ud);
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
    if (const GstStructure* reply = gst_promise_get_reply(promise)) {
      gst_structure_foreach(
          reply,
          [](GQuark, const GValue* value, gpointer ud) -> gboolean {
            auto* peer = static_cast<Peer*>(ud);
            if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
            const GstStructure* s = gst_value_get_structure(value);
            GstWebRTCStatsType type;
            if (!gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) return TRUE;
            double v = 0;
            // Seconds become milliseconds, at least 1: 0.0004 s would otherwise round to 0, which
            // requestStats reads as not measured.
            if (type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP && gst_structure_get_double(s, "round-trip-time", &v) && v > 0)
              peer->d->rtt = qMax(1, int(v * 1000));
            if (type == GST_WEBRTC_STATS_INBOUND_RTP && gst_structure_get_double(s, "jitter", &v))
              peer->jitterMs = int(v * 1000);
            return TRUE;
          },
          peer);
    }
  }
  // onStats owns the promise and releases it even when no reply came.
  gst_promise_unref(promise);
}

}  // namespace rtckit
