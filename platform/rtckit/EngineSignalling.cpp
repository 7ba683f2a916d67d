// The room on the room server: session, room, join (with its retries), publishers coming and
// going, and the descriptions each connection sends.
#include "EnginePrivate.h"

namespace rtckit {

// The line goes to the sink if there is one, else to Qt's log. The log file gets it in addition,
// with the time in front; it is opened for each line, and if that fails the line is left out of
// the file.
void Engine::Private::log(const QString& text, bool warning) const {
  const QString line = config.logPrefix.isEmpty() ? text : config.logPrefix + QLatin1Char(' ') + text;
  if (config.logSink) {
    config.logSink(warning, line);
  } else if (warning) {
    qWarning().noquote() << line;
  } else {
    qInfo().noquote() << line;
  }
  if (!config.logFile.isEmpty()) {
    QFile f(config.logFile);
    if (f.open(QIODevice::Append | QIODevice::Text))
      f.write((QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + line + '\n').toUtf8());
  }
}

void Engine::Private::setState(ConnectionState s) {
  if (connState == s) return;
  connState = s;
  notify([s](EngineEvents* e) { e->onConnectionState(s); });
}

void Engine::Private::connectNow() {
  reconnectTimer.stop();
  // Replies arrive later and carry the generation they were asked under. Raising it makes
  // callbacks of the earlier connection return without touching the new one.
  ++connectGeneration;
  janus.open(config.serverUrl);
}

void Engine::Private::scheduleReconnect() {
  // Doubles from 250 ms up to the configured limit, which counts as at least 250. With a limit of
  // 3000 the waits are 250, 500, 1000, 2000, 3000 and then 3000 again.
  backoffMs = backoffMs ? qMin(backoffMs * 2, qMax(250, config.reconnectMaxDelayMs)) : 250;
  reconnectTimer.start(backoffMs);
}

// Attach, create and join follow one another, each started from the reply to the one before, since
// create and join need the room handle.
void Engine::Private::onSessionReady() {
  const quint64 gen = connectGeneration;
  janus.attach([this, gen](const JanusClient::Reply& r) {
    if (gen != connectGeneration) return;
    if (!r.ok) return lost(QStringLiteral("attach failed: %1").arg(kvr::clipForLog(r.reason)));
    roomHandle = r.data.value("id").toVariant().toLongLong();
    // The room is asked for on every connect, so it need not exist beforehand. The bitrate is in
    // bits per second with 64000 added for sound: 1500 kbps of video gives 1564000.
    const QJsonObject create{{"request", "create"},   {"room", janusRoom()},  {"publishers", 64},
                             {"videocodec", "vp8"},   {"audiocodec", "opus"}, {"fir_freq", 10},
                             {"bitrate", config.videoBitrateKbps * 1000 + 64000}};
    janus.message(roomHandle, create, {}, [this, gen](const JanusClient::Reply& r) {
      if (gen != connectGeneration) return;
      // 427 means that the room exists already, the usual case for everyone but the first. Other
      // errors are only logged, and the join decides whether the room can be used.
      if (!r.ok && r.code != 427) log(QStringLiteral("room create: %1 %2").arg(r.code).arg(kvr::clipForLog(r.reason)), true);
      joinAsPublisher(gen);
    });
  });
}

void Engine::Private::joinAsPublisher(quint64 gen) {
  QJsonObject join{{"request", "join"}, {"ptype", "publisher"}, {"room", janusRoom()}, {"id", userId}};
  if (!displayName.isEmpty()) join.insert("display", displayName);
  janus.message(roomHandle, join, {}, [this, gen](const JanusClient::Reply& r) {
    if (gen != connectGeneration) return;
    // 436 means that the id is in use in the room. An id we made up is replaced by a new one; a
    // given id may be taken over by kicking its holder; otherwise the join is retried later
    // through lost().
    if (!r.ok && r.code == 436) {
      if (userIdAssigned) {
        userId = assignUserIdText();
        return joinAsPublisher(gen);
      }
      if (config.takeOverUserId && !tookOver) {
        // Allows one kick until a join succeeds. If the id is still taken after it, the next 436
        // falls through to lost() and its growing delay instead of kicking in a loop.
        tookOver = true;
        log(QStringLiteral("user id %1 is in the room already: taking it over").arg(userId), true);
        const QJsonObject kick{{"request", "kick"}, {"room", janusRoom()}, {"id", userId}};
        // The kick's own result does not matter, as the repeated join shows whether the id is
        // free.
        janus.message(roomHandle, kick, {}, [this, gen](const JanusClient::Reply&) {
          if (gen == connectGeneration) joinAsPublisher(gen);
        });
        return;
      }
    }
    if (!r.ok) {
      // 436: our previous session still holds the id (it is dropped with its socket): retry.
      if (r.code == 436 || r.code == 0) return lost(QStringLiteral("join: %1 %2").arg(r.code).arg(kvr::clipForLog(r.reason)));
      log(QStringLiteral("join refused: %1 %2").arg(r.code).arg(kvr::clipForLog(r.reason)), true);
      // Other refusals are final. Cleared before closing, so that lost() returns early and no
      // reconnect is planned.
      wantRoom = false;
      janus.close();
      setState(ConnectionState::Failed);
      notify([code = r.code, reason = r.reason](EngineEvents* e) { e->onJoinFailed(code, reason); });
      return;
    }
    privateId = r.data.value("private_id").toVariant().toLongLong();
    // joined and the playback pipeline must both be in place before startPublisher and
    // onPublishers below, because sending and subscribing return at once without them.
    joined = true;
    tookOver = false;
    // Hangups expected on an earlier handle will not come on this one; a leftover count would hide
    // a real failure.
    ignoredPublisherHangups = 0;
    backoffHold.start(kBackoffHoldMs);
    log(QStringLiteral("joined room %1 as %2").arg(janusRoom(), userId));
    buildPipeline();
    setState(ConnectionState::Connected);
    // Told once, on the first join. Later rejoins show only as a change of connection state.
    if (!everJoined) {
      everJoined = true;
      notify([room = roomId, user = userId](EngineEvents* e) { e->onJoined(room, user); });
    }
    if (wantPublish) startPublisher();
    onPublishers(r.data.value("publishers").toArray());
  });
}

// The room handle carries the events of the room and of our own sending connection; every other
// handle belongs to one subscription, where only a hangup matters here.
void Engine::Private::onHandleEvent(qint64 handle, const QJsonObject& data, const QJsonObject& msg) {
  if (handle == roomHandle) {
    if (data.contains("publishers")) onPublishers(data.value("publishers").toArray());
    for (const char* key : {"leaving", "unpublished", "kicked"}) {
      const QJsonValue v = data.value(key);
      // The value is the id of the user concerned, or "ok" when it is about ourselves, so neither
      // "ok" nor our own id may remove a remote.
      if (v.isString() && v.toString() != QLatin1String("ok") && v.toString() != userId) removeRemote(v.toString(), true);
    }
    if (data.value("leaving").toString() == QLatin1String("ok") && data.value("reason").toString() == QLatin1String("kicked"))
      return forcedOffline();
    if (msg.value("janus").toString() == QLatin1String("webrtcup") && publisher) {
      // Stops checkSubscriptions from making the connection again 8 s after the offer.
      publisher->connected = true;
      return;
    }
    if (msg.value("janus").toString() == QLatin1String("hangup") && publisher) {
      if (ignoredPublisherHangups > 0) {
        --ignoredPublisherHangups;
        return;
      }
      // The sending connection broke (ICE or DTLS): send again on a new one.
      log(QStringLiteral("sending connection hung up (%1): sending again").arg(kvr::clipForLog(msg.value("reason").toString())), true);
      destroyPeer(publisher);
      publisher.reset();
      const quint64 gen = connectGeneration;
      // Within the second the engine may have reconnected, stopped publishing or started a
      // publisher by other means, so all of it is checked again.
      QTimer::singleShot(1000, q, [this, gen] {
        if (gen == connectGeneration && wantPublish && joined && !publisher) startPublisher();
      });
    }
    return;
  }
  if (msg.value("janus").toString() == QLatin1String("hangup")) {
    for (auto& [id, remote] : remotes) {
      if (!remote.peer || remote.peer->handle != handle) continue;
      log(QStringLiteral("receiving connection of %1 hung up (%2): subscribing again").arg(id, kvr::clipForLog(msg.value("reason").toString())), true);
      PeerPtr peer = remote.peer;
      // Cleared first, so the remote counts as having no peer and can be subscribed again; the
      // copy keeps the old peer usable for the steps below.
      remote.peer.reset();
      janus.detach(handle);
      destroyPeer(peer);
      if (peer->videoOn) notify([id = id](EngineEvents* e) { e->onRemoteVideoState(id, false); });
      const quint64 gen = connectGeneration;
      QTimer::singleShot(1000, q, [this, gen, id = id] {
        // Looked up again by id, since the remote may have left, been unsubscribed or got a new
        // peer in the meantime.
        auto it = remotes.find(id);
        if (gen == connectGeneration && it != remotes.end() && it->second.subscribed && !it->second.peer) startSubscriber(id);
      });
      break;
    }
  }
}

void Engine::Private::forcedOffline() {
  log(QStringLiteral("user id %1 was taken over by another login: leaving the room").arg(userId), true);
  // Rejoining would take the id back, and two logins could kick each other out without end.
  wantRoom = false;
  ++connectGeneration;
  reconnectTimer.stop();
  janus.close();
  // The remotes go without single announcements; onForcedOffline tells the listener instead.
  dropRoomState(false);
  setState(ConnectionState::Failed);
  notify([](EngineEvents* e) { e->onForcedOffline(); });
}

QString Engine::Private::assignUserIdText() const {
  // The upper bound is exclusive, so the result has nine digits, from 100000000 to 999999999.
  return QString::number(100000000 + QRandomGenerator::global()->bounded(900000000));
}

// Handles both the list in the join reply and later events. Ids missing from a list are not
// removed, as an event may name only the new publishers; leaving is handled in onHandleEvent.
void Engine::Private::onPublishers(const QJsonArray& list) {
  for (const QJsonValue& v : list) {
    const QJsonObject p = v.toObject();
    const QString id = p.value("id").toVariant().toString();
    if (id.isEmpty() || id == userId) continue;
    bool audio = false, video = false;
    for (const QJsonValue& s : p.value("streams").toArray()) {
      const QJsonObject so = s.toObject();
      if (so.value("disabled").toBool()) continue;
      if (so.value("type").toString() == QLatin1String("audio")) audio = true;
      if (so.value("type").toString() == QLatin1String("video")) video = true;
    }
    // Has to be asked before remotes[id], which creates the entry.
    const bool isNew = remotes.find(id) == remotes.end();
    Remote& r = remotes[id];
    r.hasAudio = audio;
    r.hasVideo = video;
    if (isNew) {
      log(QStringLiteral("remote user %1 published").arg(id));
      notify([id, audio](EngineEvents* e) {
        e->onRemoteUserJoined(id);
        e->onRemoteAudioState(id, audio);
      });
      if (config.autoSubscribe) r.subscribed = true;
    }
    // Also starts a subscription for a known remote that has lost its peer.
    if (r.subscribed && !r.peer) startSubscriber(id);
  }
}

void Engine::Private::removeRemote(const QString& id, bool announce) {
  auto it = remotes.find(id);
  if (it == remotes.end()) return;
  // The copy keeps the peer alive after the entry is erased, so its handle and video state can
  // still be read.
  Remote r = it->second;
  remotes.erase(it);
  if (r.peer) {
    if (r.peer->handle) janus.detach(r.peer->handle);
    destroyPeer(r.peer);
  }
  if (!announce) return;
  log(QStringLiteral("remote user %1 left").arg(id));
  const bool videoWasOn = r.peer && r.peer->videoOn;
  // Video and audio are reported off before the user is reported gone, so the listener still knows
  // the id when they arrive.
  notify([id, videoWasOn](EngineEvents* e) {
    if (videoWasOn) e->onRemoteVideoState(id, false);
    e->onRemoteAudioState(id, false);
    e->onRemoteUserLeft(id);
  });
}

void Engine::Private::lost(const QString& why) {
  if (!wantRoom) return;
  log(QStringLiteral("room server connection lost (%1); rejoining").arg(why), true);
  // Raised before closing, so replies that still come in from the old connection are ignored.
  ++connectGeneration;
  backoffHold.stop();
  janus.close();
  dropRoomState(true);
  setState(everJoined ? ConnectionState::Reconnecting : ConnectionState::Connecting);
  scheduleReconnect();
}

void Engine::Private::dropRoomState(bool announce) {
  joined = false;
  roomHandle = 0;
  privateId = 0;
  QStringList ids;
  // Ids are copied first because removeRemote erases from remotes, which would break a loop over
  // it.
  for (const auto& [id, r] : remotes) ids << id;
  for (const QString& id : ids) removeRemote(id, announce);
  destroyPipeline();
}

// Can be called more than once: it returns until webrtcbin has a local description, and after that
// sends it once per peer. A publisher sends an offer and sets the answer it gets back; a
// subscriber sends its answer to the server's offer.
void Engine::Private::sendDescription(const PeerPtr& peer) {
  if (peer->descriptionSent || !peer->webrtc || !joined) return;
  GstWebRTCSessionDescription* local = nullptr;
  g_object_get(peer->webrtc, "local-description", &local, nullptr);
  if (!local) return;
  gchar* text = gst_sdp_message_as_text(local->sdp);
  const QString sdp = QString::fromUtf8(text);
  g_free(text);
  gst_webrtc_session_description_free(local);
  peer->descriptionSent = true;
  peer->offerSentUs = g_get_monotonic_time();
  const quint64 gen = connectGeneration;
  std::weak_ptr<Peer> weak = peer;
  if (peer->publisher) {
    const QJsonObject jsep{{"type", "offer"}, {"sdp", sdp}};
    janus.message(roomHandle, QJsonObject{{"request", "publish"}}, jsep, [this, gen, weak](const JanusClient::Reply& r) {
      auto p = weak.lock();
      // Both checks are needed: the generation catches a reconnect, the weak pointer a peer
      // replaced within the same connection.
      if (gen != connectGeneration || !p) return;
      if (!r.ok || r.jsep.value("type").toString() != QLatin1String("answer")) {
        log(QStringLiteral("publish refused: %1 %2").arg(r.code).arg(kvr::clipForLog(r.reason)), true);
        return;
      }
      setRemote(p, GST_WEBRTC_SDP_TYPE_ANSWER, r.jsep.value("sdp").toString());
      log(QStringLiteral("publishing as %1").arg(userId));
    });
  } else {
    const QJsonObject jsep{{"type", "answer"}, {"sdp", sdp}};
    janus.message(peer->handle, QJsonObject{{"request", "start"}}, jsep, [this, gen, weak](const JanusClient::Reply& r) {
      auto p = weak.lock();
      if (gen != connectGeneration || !p) return;
      if (!r.ok) log(QStringLiteral("subscription of %1 refused: %2 %3").arg(p->userId).arg(r.code).arg(kvr::clipForLog(r.reason)), true);
    });
  }
}

void Engine::Private::startSubscriber(const QString& id) {
  if (!joined || !mix) return;
  Remote& r = remotes[id];
  if (r.peer) return;
  PeerPtr peer = makePeer(false, id);
  peer->startedUs = g_get_monotonic_time();
  // Stored before the replies come, so a second call in the meantime finds the peer and returns
  // instead of subscribing twice.
  r.peer = peer;
  const quint64 gen = connectGeneration;
  std::weak_ptr<Peer> weak = peer;
  janus.attach([this, gen, weak, id](const JanusClient::Reply& a) {
    auto p = weak.lock();
    if (gen != connectGeneration || !p) return;
    if (!a.ok) return log(QStringLiteral("subscribe %1: attach failed %2").arg(id, kvr::clipForLog(a.reason)), true);
    // Kept on the peer so that later hangups can be matched to it and the handle detached; 0 means
    // that there is none yet.
    p->handle = a.data.value("id").toVariant().toLongLong();
    QJsonObject join{{"request", "join"},
                     {"ptype", "subscriber"},
                     {"room", janusRoom()},
                     {"streams", QJsonArray{QJsonObject{{"feed", id}}}}};
    if (privateId) join.insert("private_id", privateId);
    janus.message(p->handle, join, {}, [this, gen, weak, id](const JanusClient::Reply& r) {
      auto p = weak.lock();
      if (gen != connectGeneration || !p) return;
      if (!r.ok || r.jsep.value("type").toString() != QLatin1String("offer")) {
        log(QStringLiteral("subscribe %1 refused: %2 %3").arg(id).arg(r.code).arg(kvr::clipForLog(r.reason)), true);
        return;
      }
      // The playback mix may have been taken down while the server was answering.
      if (!mix) return;
      p->bin = gst_bin_new(nullptr);
      p->webrtc = gst_element_factory_make("webrtcbin", nullptr);
      gst_bin_add(GST_BIN(p->bin), p->webrtc);
      connectWebrtc(p);
      // Received media plays in the mix's pipeline, not in one of its own. The bin is brought to
      // that pipeline's state before the offer is set, so webrtcbin is running when it has to
      // answer.
      gst_bin_add(GST_BIN(mix->pipeline()), p->bin);
      gst_element_sync_state_with_parent(p->bin);
      setRemote(p, GST_WEBRTC_SDP_TYPE_OFFER, r.jsep.value("sdp").toString());
    });
  });
}

}  // namespace rtckit
