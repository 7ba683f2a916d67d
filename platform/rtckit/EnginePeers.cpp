// webrtcbin connections: offers, answers, candidates gathered, and the decoding of what a
// subscription receives (video to the tap, audio into the playback mix).
#include "EnginePrivate.h"

namespace rtckit {

// After true the caller has to unmap the frame; after false nothing is mapped. Caps and buffer are
// borrowed from the sample and need no release.
bool Engine::Private::mapVideo(GstSample* sample, GstVideoFrame* vf) {
  GstVideoInfo info;
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buf = gst_sample_get_buffer(sample);
  if (!caps || !buf || !gst_video_info_from_caps(&info, caps)) return false;
  return gst_video_frame_map(vf, &info, buf, GST_MAP_READ);
}

// Copies no pixels: the plane pointers hold until the frame is unmapped. A stride can exceed the
// width, as rows are padded: a 638 pixel wide luma row usually takes 640 bytes.
I420Frame Engine::Private::toFrame(GstVideoFrame* vf) {
  I420Frame f;
  f.width = GST_VIDEO_FRAME_WIDTH(vf);
  f.height = GST_VIDEO_FRAME_HEIGHT(vf);
  for (int i = 0; i < 3; ++i) {
    f.data[i] = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(vf, i));
    f.stride[i] = GST_VIDEO_FRAME_PLANE_STRIDE(vf, i);
  }
  return f;
}

GstFlowReturn Engine::Private::onRemoteVideoSample(GstAppSink* sink, gpointer ud) {
  auto* peer = static_cast<Peer*>(ud);
  Private* d = peer->d;
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  peer->lastVideoUs = g_get_monotonic_time();
  peer->lastMediaUs = peer->lastVideoUs.load();
  // The first frame has the video state checked at once instead of at the next 200 ms tick. The
  // weak pointer covers a peer that is gone by then; checkVideo is then handed null.
  if (!peer->videoSeen.exchange(true)) {
    std::weak_ptr<Peer> weak = peer->self;
    d->post([d, weak] { d->checkVideo(weak.lock()); });
  }
  GstVideoFrame vf;
  if (mapVideo(sample, &vf)) {
    I420Frame f = toFrame(&vf);
    {
      // Held during the call, so setTaps waits for it to end. The frame is valid just for that
      // long, and a tap that needs it later has to copy it.
      std::shared_lock<std::shared_mutex> lock(d->tapLock);
      if (d->taps) d->taps->onRemoteVideo(peer->userId, f);
    }
    gst_video_frame_unmap(&vf);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstPadProbeReturn Engine::Private::onRemoteAudioProbe(GstPad*, GstPadProbeInfo* info, gpointer ud) {
  auto* peer = static_cast<Peer*>(ud);
  peer->lastMediaUs = g_get_monotonic_time();
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  GstMapInfo m;
  if (buf && gst_buffer_map(buf, &m, GST_MAP_READ)) {
    // Keeps the loudest buffer so far, so a short word between two reports is not missed. Size is
    // in bytes: 1920 bytes are 960 samples. An RMS of a tenth of full scale is -20 dB and gives
    // level 67.
    peer->level = qMax(peer->level.load(), levelOf(reinterpret_cast<const int16_t*>(m.data), m.size / 2));
    gst_buffer_unmap(buf, &m);
  }
  return GST_PAD_PROBE_OK;
}

Engine::Private::PeerPtr Engine::Private::makePeer(bool isPublisher, const QString& remoteId) {
  auto peer = std::make_shared<Peer>();
  peer->d = this;
  peer->publisher = isPublisher;
  peer->userId = remoteId;
  // GStreamer callbacks receive a plain Peer pointer; through this they can post work that does
  // not keep the peer alive. A shared pointer here would be a cycle and the peer would not be
  // freed.
  peer->self = peer;
  return peer;
}

void Engine::Private::connectWebrtc(const PeerPtr& peer) {
  // Audio and video share one transport, so there is a single ICE and DTLS connection per peer.
  g_object_set(peer->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  // Host UDP candidates only: no UPnP discovery on the network, no TCP candidates (the room
  // server offers UDP).
  GObject* ice = nullptr;
  g_object_get(peer->webrtc, "ice-agent", &ice, nullptr);
  if (ice) {
    // Properties differ between GStreamer and ICE agent versions, and setting an unknown one logs
    // a warning, hence the lookups.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp")) g_object_set(ice, "ice-tcp", FALSE, nullptr);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
      GObject* agent = nullptr;
      g_object_get(ice, "agent", &agent, nullptr);
      if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) g_object_set(agent, "upnp", FALSE, nullptr);
      if (agent) g_object_unref(agent);
    }
    g_object_unref(ice);
  }
  // The handlers get a raw pointer, so the shared Peer has to be held until destroyPeer has
  // stopped the element.
  g_signal_connect(peer->webrtc, "notify::ice-gathering-state", G_CALLBACK(&Private::onGatheringState), peer.get());
  if (peer->publisher)
    g_signal_connect(peer->webrtc, "on-negotiation-needed", G_CALLBACK(&Private::onNegotiationNeeded), peer.get());
  else
    g_signal_connect(peer->webrtc, "pad-added", G_CALLBACK(&Private::onRemotePad), peer.get());
}

// One offer per publisher, whether webrtcbin asks for it or we do (its request can be lost).
void Engine::Private::requestOffer(Peer* peer) {
  // Callers may be on different threads; the exchange lets one of them through.
  if (peer->offerRequested.exchange(true)) return;
  GstPromise* promise = gst_promise_new_with_change_func(&Private::onOfferCreated, peer, nullptr);
  g_signal_emit_by_name(peer->webrtc, "create-offer", nullptr, promise);
}

// Called once the promise has changed, so the wait returns at once. The offer taken from the reply
// is a copy of our own, which is why the promise can be released before it is used.
void Engine::Private::onOfferCreated(GstPromise* promise, gpointer ud) {
  auto* peer = static_cast<Peer*>(ud);
  GstWebRTCSessionDescription* offer = nullptr;
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply) gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
  }
  gst_promise_unref(promise);
  if (!offer) {
    peer->d->log(QStringLiteral("no offer from the media engine"), true);
    return;
  }
  setLocal(peer, offer);
}

// Takes over the description and frees it. Offers and answers both come through here, so the steps
// after it are the same for publisher and subscriber.
void Engine::Private::setLocal(Peer* peer, GstWebRTCSessionDescription* desc) {
  GstPromise* done = gst_promise_new_with_change_func(&Private::onLocalSet, peer, nullptr);
  g_signal_emit_by_name(peer->webrtc, "set-local-description", desc, done);
  gst_webrtc_session_description_free(desc);
}

void Engine::Private::onLocalSet(GstPromise* promise, gpointer ud) {
  gst_promise_unref(promise);
  auto* peer = static_cast<Peer*>(ud);
  std::weak_ptr<Peer> weak = peer->self;
  Private* d = peer->d;
  // Host candidates come in quickly; send anyway if gathering does not finish.
  d->post([d, weak] {
    // Started from a posted call because a timer needs the engine's event loop. It and the end of
    // gathering can both lead to sendDescription for the same peer.
    QTimer::singleShot(1500, d->q, [d, weak] {
      if (auto p = weak.lock()) d->sendDescription(p);
    });
  });
  // Gathering may have completed already, in which case waiting for a further change would cost
  // the full 1.5 seconds.
  onGatheringState(peer->webrtc, nullptr, peer);
}

// Runs on a GStreamer thread for each change of the gathering state; just the final state leads to
// sending.
void Engine::Private::onGatheringState(GstElement* webrtc, GParamSpec*, gpointer ud) {
  auto* peer = static_cast<Peer*>(ud);
  GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
  if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
  std::weak_ptr<Peer> weak = peer->self;
  Private* d = peer->d;
  d->post([d, weak] {
    if (auto p = weak.lock()) d->sendDescription(p);
  });
}

// Sets the remote description; for an offer (subscriber), answers it.
void Engine::Private::setRemote(const PeerPtr& peer, GstWebRTCSDPType type, const QString& sdpText) {
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new_from_text(sdpText.toUtf8().constData(), &sdp);
  if (!sdp) {
    log(QStringLiteral("unreadable session description"), true);
    return;
  }
  // Takes ownership of the parsed message, so freeing the description at the end frees both.
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type, sdp);
  // An offer needs an answer, so its promise leads on to onRemoteOfferSet, which releases it.
  // Nothing waits for an answer to be applied, and that promise is released right after the call.
  GstPromise* done = type == GST_WEBRTC_SDP_TYPE_OFFER
                         ? gst_promise_new_with_change_func(&Private::onRemoteOfferSet, peer.get(), nullptr)
                         : gst_promise_new();
  g_signal_emit_by_name(peer->webrtc, "set-remote-description", desc, done);
  if (type != GST_WEBRTC_SDP_TYPE_OFFER) gst_promise_unref(done);
  gst_webrtc_session_description_free(desc);
}

// Continues the subscriber's chain: the offer is set, an answer is created, then setLocal stores
// it and the send follows as for a publisher.
void Engine::Private::onRemoteOfferSet(GstPromise* promise, gpointer ud) {
  gst_promise_unref(promise);
  auto* peer = static_cast<Peer*>(ud);
  GstPromise* answer = gst_promise_new_with_change_func(&Private::onAnswerCreated, peer, nullptr);
  g_signal_emit_by_name(peer->webrtc, "create-answer", nullptr, answer);
}

void Engine::Private::onAnswerCreated(GstPromise* promise, gpointer ud) {
  auto* peer = static_cast<Peer*>(ud);
  GstWebRTCSessionDescription* answer = nullptr;
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply) gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
  }
  // The answer was copied out of the reply, so it outlives the promise; setLocal frees it.
  gst_promise_unref(promise);
  if (!answer) {
    peer->d->log(QStringLiteral("no answer from the media engine"), true);
    return;
  }
  setLocal(peer, answer);
}

// A decoded remote stream: video to the remote tap, audio into the playback mix.
void Engine::Private::onRemotePad(GstElement*, GstPad* pad, gpointer ud) {
  auto* peer = static_cast<Peer*>(ud);
  // webrtcbin announces its sink pads through the same signal; those carry nothing to decode.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  // The pad may not have fixed caps yet; the queried ones still name the media kind. Either call
  // returns a reference, released below.
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  // Copied, because the string belongs to the caps.
  const QByteArray media = gst_structure_get_string(s, "media");
  gst_caps_unref(caps);
  // Elements are added from this streaming thread; the main thread only removes the whole bin
  // after setting it to NULL, which waits for this thread. The queues at the head are leaky:
  // the network thread never waits on a decoder (a wait that would also hold up teardown).
  QString desc;
  if (media == "video") {
    // The queue holds one second (1000000000 ns) and drops the oldest data beyond that. The
    // appsink does not wait for the clock and keeps the two newest frames, so a slow tap loses
    // frames and does not build up delay. With async=false the bin's state change does not wait
    // for a first frame.
    desc = QStringLiteral(
        "queue leaky=downstream max-size-time=1000000000 max-size-buffers=0 max-size-bytes=0 ! "
        "rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=I420 ! "
        "appsink name=rvideo sync=false async=false max-buffers=2 drop=true emit-signals=false");
  } else if (media == "audio") {
    // With plc=true the decoder fills in for lost packets. The last queue gives the mix side a
    // thread of its own and up to two seconds of room.
    desc = QStringLiteral("queue leaky=downstream max-size-time=1000000000 max-size-buffers=0 max-size-bytes=0 ! "
                          "rtpopusdepay ! opusdec plc=true ! audioconvert ! audioresample ! %1 ! "
                          "volume name=rmute ! queue max-size-time=2000000000 max-size-buffers=0 max-size-bytes=0 leaky=downstream name=rout")
               .arg(kRawAudio48k);
  } else {
    // Other kinds of media stay unlinked.
    return;
  }
  GError* err = nullptr;
  // TRUE exposes the unlinked ends as pads of the new bin: "sink" for both kinds, and "src" for
  // audio.
  GstElement* chain = gst_parse_bin_from_description(desc.toUtf8().constData(), TRUE, &err);
  if (!chain) {
    peer->d->log(QStringLiteral("decoder: %1").arg(err ? err->message : "?"), true);
    g_clear_error(&err);
    return;
  }
  // The peer's bin owns the chain from here on, so stopping the bin stops the decoder too.
  gst_bin_add(GST_BIN(peer->bin), chain);
  if (media == "video") {
    GstElement* sink = byName(chain, "rvideo");
    GstAppSinkCallbacks cbs{};
    cbs.new_sample = &Private::onRemoteVideoSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, peer, nullptr);
    gst_object_unref(sink);
  } else {
    GstElement* mute = byName(chain, "rmute");
    GstPad* src = gst_element_get_static_pad(mute, "src");
    // The probe sits behind the mute, so a muted stream is measured as silence.
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, &Private::onRemoteAudioProbe, peer, nullptr);
    gst_object_unref(src);
    // Streams that start while everyone is muted begin muted; later changes reach this element by
    // its name through applyRemoteMute.
    g_object_set(mute, "mute", peer->d->remoteMutedAtomic.load() ? TRUE : FALSE, nullptr);
    gst_object_unref(mute);
    // Running before it joins the mix, so that the mix's queries through it find it active.
    gst_element_sync_state_with_parent(chain);
    // Out of the subscriber bin into the playback mix.
    GstPad* chainSrc = gst_element_get_static_pad(chain, "src");
    GstPad* ghost = gst_ghost_pad_new("audio", chainSrc);
    gst_object_unref(chainSrc);
    // The bin is already running, and a pad added to a running element has to be activated by
    // hand.
    gst_pad_set_active(ghost, TRUE);
    gst_element_add_pad(peer->bin, ghost);
    std::lock_guard<std::mutex> lock(peer->d->mixerMutex);
    // destroyPeer sets closing and destroyPipeline takes the mix away under this same mutex, so a
    // pad either joins in time to be disconnected or does not join at all. Of several audio
    // streams the first one to connect is mixed.
    if (!peer->closing && peer->d->mix && !peer->mixerPad) {
      peer->mixerPad = peer->d->mix->connect(ghost);
      // The extra reference lets destroyPeer hand this pad to the mix for disconnecting; it is
      // released there.
      if (peer->mixerPad) peer->audioPad = GST_PAD(gst_object_ref(ghost));
    }
  }
  GstPad* chainSink = gst_element_get_static_pad(chain, "sink");
  // Linked last for audio, when the way into the mix is complete, so the first packets already
  // have somewhere to go.
  if (gst_pad_link(pad, chainSink) != GST_PAD_LINK_OK) peer->d->log(QStringLiteral("remote %1 stream not linked").arg(QString::fromLatin1(media)), true);
  gst_object_unref(chainSink);
  // Audio was started above, before it joined the mix; video starts here.
  if (media == "video") gst_element_sync_state_with_parent(chain);
}

void Engine::Private::destroyPeer(const PeerPtr& peer) {
  // The bin pointer is cleared at the end, so a second call for the same peer does nothing.
  if (!peer || !peer->bin) return;
  if (peer->pipeline) {
    {
      // onFileSample pushes into this source under the same mutex; with the pointer gone it skips
      // the sent mix while the pipeline stops.
      std::lock_guard<std::mutex> lock(mediaSrcMutex);
      if (pubMediaSrc) gst_object_unref(pubMediaSrc);
      pubMediaSrc = nullptr;
    }
    // Waits for the streaming threads, which still use the raw Peer pointer, and so must come
    // before the caller lets go of the peer.
    gst_element_set_state(peer->pipeline, GST_STATE_NULL);
    flushBus(peer->pipeline);
    gst_object_unref(peer->pipeline);
    peer->pipeline = nullptr;
    peer->bin = nullptr;
    peer->webrtc = nullptr;
    return;
  }
  // Out of the mix first: going to NULL takes each pad's stream lock, which a streaming thread
  // holds while it waits in the mixer; released, the mixer pad lets that thread go.
  {
    std::lock_guard<std::mutex> lock(mixerMutex);
    // Set in the same locked section as the disconnect, so a stream appearing on another thread
    // right now cannot join the mix afterwards.
    peer->closing = true;
    if (mix) mix->disconnect(peer->audioPad, peer->mixerPad);
    else if (peer->mixerPad) gst_object_unref(peer->mixerPad);
    if (peer->audioPad) gst_object_unref(peer->audioPad);
    // Both references are gone by now; clearing the pointers keeps them from being released twice.
    peer->audioPad = peer->mixerPad = nullptr;
  }
  gst_element_set_state(peer->bin, GST_STATE_NULL);
  // Removing drops the mix pipeline's reference, normally the last one, and an element has to be
  // in NULL when it is freed.
  if (mix) gst_bin_remove(GST_BIN(mix->pipeline()), peer->bin);
  peer->bin = nullptr;
  peer->webrtc = nullptr;
}

}  // namespace rtckit
