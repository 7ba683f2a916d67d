// The sending pipeline: camera, microphone and media file into the sent mix and out through the
// publisher's webrtcbin, with the local taps.
#include "EnginePrivate.h"

namespace rtckit {

// The sending pipeline's latency is not recalculated: it would grow to the sound mix's, and
// webrtcbin would hold every picture that long before sending.
GstBusSyncReply Engine::Private::onBusMessage(GstBus*, GstMessage* msg, gpointer ud) {
  // A sync handler runs in the thread that posts the message, and dropping each message here means
  // that none pile up on a bus nobody reads.
  const QString problem = internal::mediaProblemOf(msg);
  if (!problem.isEmpty()) static_cast<Private*>(ud)->log(problem, true);
  gst_message_unref(msg);  // a sync handler that drops owns the message
  return GST_BUS_DROP;
}

// Runs on a streaming thread for each buffer of the mictap branch. The level is taken from the
// whole buffer, while micChunker cuts the samples into the frames that the tap gets. Sizes are in
// bytes and samples have 16 bits, so 1920 bytes are 960 values.
GstFlowReturn Engine::Private::onMicSample(GstAppSink* sink, gpointer ud) {
  auto* d = static_cast<Private*>(ud);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  GstMapInfo m;
  GstBuffer* buf = gst_sample_get_buffer(sample);
  if (buf && gst_buffer_map(buf, &m, GST_MAP_READ)) {
    const auto* s = reinterpret_cast<const int16_t*>(m.data);
    if (d->localAudioOn) {
      d->micLevel = qMax(d->micLevel.load(), levelOf(s, m.size / 2));
      // Held for as long as taps is used, so that whoever changes it under the exclusive lock
      // waits for the running callback.
      std::shared_lock<std::shared_mutex> lock(d->tapLock);
      d->micChunker.push(s, m.size / 2, [d](const PcmFrame& f) {
        // Asked again for each frame, since the microphone can be switched off while one push
        // delivers several frames.
        if (d->taps && d->localAudioOn) d->taps->onCapturedAudio(f);
      });
    }
    gst_buffer_unmap(buf, &m);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstFlowReturn Engine::Private::onLocalVideoSample(GstAppSink* sink, gpointer ud) {
  auto* d = static_cast<Private*>(ud);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  GstVideoFrame vf;
  // A picture that cannot be mapped is skipped and the stream goes on. The mapping is kept until
  // the tap has returned, because the frame is made from it.
  if (mapVideo(sample, &vf)) {
    I420Frame f = toFrame(&vf);
    f.timestampUs = g_get_monotonic_time();
    {
      std::shared_lock<std::shared_mutex> lock(d->tapLock);
      if (d->taps) d->taps->onLocalVideo(f);
    }
    gst_video_frame_unmap(&vf);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstPadProbeReturn Engine::Private::onStampProbe(GstPad* pad, GstPadProbeInfo* info, gpointer ud) {
  auto* d = static_cast<Private*>(ud);
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buf) return GST_PAD_PROBE_OK;
  // This takes over the old reference and may return a different buffer, so the result has to go
  // back into the probe info; otherwise the pad would push a buffer that is no longer ours.
  buf = gst_buffer_make_writable(buf);
  GST_PAD_PROBE_INFO_DATA(info) = buf;
  GstVideoInfo vi;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  // The caps give the picture's size and layout. Without them the picture passes unstamped and the
  // counter does not move.
  if (caps && gst_video_info_from_caps(&vi, caps)) {
    GstVideoFrame vf;
    if (gst_video_frame_map(&vf, &vi, buf, GST_MAP_WRITE)) {
      TestStamp st;
      st.tag = d->stampTag;
      st.counter = d->stampCounter++;
      st.madeMs = monotonicMs();
      writeTestStamp(static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(&vf, 0),
                     GST_VIDEO_FRAME_WIDTH(&vf), GST_VIDEO_FRAME_HEIGHT(&vf), st);
      gst_video_frame_unmap(&vf);
    }
  }
  if (caps) gst_caps_unref(caps);
  return GST_PAD_PROBE_OK;
}

// Does nothing before the join, without the playback mix or while a publisher exists, so repeated
// calls are harmless. Sources are chosen first, then the bin is built from text with only the
// branches that have a source, and the sources are linked in afterwards. The offer itself follows
// later, through sendDescription.
void Engine::Private::startPublisher() {
  if (!joined || !mix || publisher) return;
  const auto test = internal::testSourcesFor(q);
  GstElement* camera = nullptr;
  GstElement* mic = nullptr;
  bool testPicture = false;
  // Test sources replace the real devices altogether: a test without a picture or with a tone of 0
  // Hz sends none of that kind, and no device is opened for it.
  if (test) {
    if (test->picture) {
      camera = gst_element_factory_make("videotestsrc", nullptr);
      g_object_set(camera, "is-live", TRUE, nullptr);
      gst_util_set_object_arg(G_OBJECT(camera), "pattern", "ball");
      testPicture = true;
      stampTag = test->tag;
    }
    if (test->toneHz > 0) {
      mic = gst_element_factory_make("audiotestsrc", nullptr);
      g_object_set(mic, "is-live", TRUE, "freq", double(test->toneHz), "volume", 0.4, "samplesperbuffer", 480, nullptr);
    }
  } else {
    scanDevices("Video/Source", &cameraId, &camera);
    scanDevices("Audio/Source", &micId, &mic);
    // A sound server hands capture over late when busy: stamped at arrival, it is never too
    // late for the sent mix.
    if (mic && g_object_class_find_property(G_OBJECT_GET_CLASS(mic), "do-timestamp"))
      g_object_set(mic, "do-timestamp", TRUE, nullptr);
  }
  if (!camera) log(QStringLiteral("no camera: no video is sent"));
  if (!mic) log(QStringLiteral("no microphone: no sound of ours is sent"));

  // The live silence source keeps the mixer running without microphone or media file, so sound
  // packets flow all the time; receivers rely on that to tell a dead connection from a quiet one.
  // Times are in nanoseconds: the mixer waits 30 ms for late input and puts out 20 ms buffers. A
  // media file enters through pubmedia.
  QString desc = QStringLiteral(
                     "webrtcbin name=webrtc "
                     "audiotestsrc wave=silence is-live=true samplesperbuffer=960 ! %1 ! "
                     "queue max-size-time=2000000000 max-size-buffers=0 max-size-bytes=0 ! "
                     "audiomixer name=pubmix latency=30000000 output-buffer-duration=20000000 ignore-inactive-pads=true force-live=true ! audioconvert ! %2 ! "
                     "rtpopuspay pt=111 ! application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000 ! "
                     "webrtc. "
                     "appsrc name=pubmedia is-live=true format=time do-timestamp=true caps=%1 max-bytes=200000 ! "
                     "queue max-size-time=2000000000 max-size-buffers=0 max-size-bytes=0 leaky=downstream ! pubmix. ")
                     .arg(kRawAudio48k, internal::opusEncoderSettings());
  // The mute sits before the tee, so it silences the sent mix and the tap alike. Both queues leak:
  // when one is full it drops its oldest sound instead of blocking the tee, and a slow tap cannot
  // hold up sending.
  if (mic)
    desc += QStringLiteral(
                "audioconvert name=micin ! audioresample ! %1 ! volume name=micmute ! tee name=mictee "
                "mictee. ! queue leaky=downstream max-size-time=300000000 ! audioconvert ! audioresample ! %2 ! "
                "appsink name=mictap sync=false async=false emit-signals=false "
                "mictee. ! queue leaky=downstream max-size-time=2000000000 max-size-buffers=0 max-size-bytes=0 ! pubmix. ")
                .arg(kRawAudio48k, tapCaps(config.captureTap));
  // Stamp and valve come before the tee, so the local tap and the encoder get the same pictures,
  // and closing the valve stops both. The short leaky queues drop old pictures rather than let
  // delay build up. Without a camera this branch is left out and webrtcbin has no video to offer.
  if (camera)
    desc += QStringLiteral(
                "videoconvert name=camin ! videoscale ! videorate ! "
                "video/x-raw,format=I420,width=%1,height=%2,framerate=%3/1,pixel-aspect-ratio=1/1 ! "
                "identity name=stamp ! valve name=camvalve ! tee name=camtee "
                "camtee. ! queue leaky=downstream max-size-buffers=2 ! appsink name=localtap sync=false async=false "
                "max-buffers=2 drop=true emit-signals=false "
                "camtee. ! queue leaky=downstream max-size-buffers=3 ! %4 ! rtpvp8pay pt=96 picture-id-mode=15-bit ! "
                "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000 ! webrtc. ")
                .arg(config.videoWidth)
                .arg(config.videoHeight)
                .arg(config.videoFps)
                .arg(internal::vp8EncoderSettings(config.videoBitrateKbps));
  GError* err = nullptr;
  GstElement* bin = gst_parse_bin_from_description(desc.toUtf8().constData(), FALSE, &err);
  if (!bin) {
    log(QStringLiteral("sending pipeline: %1").arg(err ? err->message : "?"), true);
    g_clear_error(&err);
    // No bin has taken the sources yet. Sinking the floating reference and dropping it frees them.
    if (camera) gst_object_unref(gst_object_ref_sink(camera));
    if (mic) gst_object_unref(gst_object_ref_sink(mic));
    return;
  }
  PeerPtr peer = makePeer(true, QString());
  peer->bin = bin;
  peer->webrtc = byName(bin, "webrtc");
  gst_object_unref(peer->webrtc);  // the bin keeps it
  connectWebrtc(peer);
  // Send-only transceivers.
  gst_element_foreach_sink_pad(
      peer->webrtc,
      [](GstElement*, GstPad* pad, gpointer) -> gboolean {
        // Linking to webrtcbin in the description made one sink pad per kind of media, each with
        // its transceiver. The direction has to be set before the offer is created, as the offer
        // states it. The getter hands out a reference, released below.
        GstWebRTCRTPTransceiver* t = nullptr;
        g_object_get(pad, "transceiver", &t, nullptr);
        if (t) {
          g_object_set(t, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
          gst_object_unref(t);
        }
        return TRUE;
      },
      nullptr);
  if (camera) {
    // The source must be in the bin before linking, because elements can only be linked directly
    // under the same parent.
    gst_bin_add(GST_BIN(bin), camera);
    GstElement* in = byName(bin, "camin");
    gst_element_link(camera, in);
    gst_object_unref(in);
    if (testPicture) {
      GstElement* stamp = byName(bin, "stamp");
      GstPad* src = gst_element_get_static_pad(stamp, "src");
      // The probe sits on the identity element ahead of the valve and is added for the test
      // picture only, so real camera pictures are never written to.
      gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, &Private::onStampProbe, this, nullptr);
      gst_object_unref(src);
      gst_object_unref(stamp);
    }
    GstElement* tap = byName(bin, "localtap");
    GstAppSinkCallbacks cbs{};
    cbs.new_sample = &Private::onLocalVideoSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(tap), &cbs, this, nullptr);
    gst_object_unref(tap);
  }
  if (mic) {
    gst_bin_add(GST_BIN(bin), mic);
    GstElement* in = byName(bin, "micin");
    gst_element_link(mic, in);
    gst_object_unref(in);
    micChunker.reset(config.captureTap);
    GstElement* tap = byName(bin, "mictap");
    GstAppSinkCallbacks cbs{};
    cbs.new_sample = &Private::onMicSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(tap), &cbs, this, nullptr);
    gst_object_unref(tap);
  }
  // Sending runs in a pipeline of its own: webrtcbin holds sent packets for the pipeline's
  // latency, which must stay that of the sources, not that of the playback mix.
  peer->pipeline = gst_pipeline_new(nullptr);
  useOwnClock(peer->pipeline);
  GstBus* bus = gst_element_get_bus(peer->pipeline);
  gst_bus_set_sync_handler(bus, &Private::onBusMessage, this, nullptr);
  gst_object_unref(bus);
  gst_bin_add(GST_BIN(peer->pipeline), bin);
  // Set before applyLocalControls, which works on publisher, and before the pipeline plays, so the
  // first picture and sound already obey the camera and microphone switches.
  publisher = peer;
  applyLocalControls();
  {
    std::lock_guard<std::mutex> lock(mediaSrcMutex);
    // This reference is kept, unlike the other byName results here, and the mutex guards the
    // pointer.
    pubMediaSrc = byName(bin, "pubmedia");
  }
  internal::startRunningTimeNow(peer->pipeline);
  if (gst_element_set_state(peer->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    log(QStringLiteral("sending could not start"), true);
  // Caps must have flowed before an offer can name the codecs; ask ourselves if webrtcbin
  // has not asked by then.
  std::weak_ptr<Peer> weak = peer;
  // The weak pointer lets a publisher that was replaced within the two seconds go away; the timer
  // then does nothing. If an offer was already sent, descriptionSent keeps sendDescription from
  // sending another.
  QTimer::singleShot(2000, q, [weak] {
    if (auto p = weak.lock(); p && p->webrtc) requestOffer(p.get());
  });
}

// Sending again with the devices chosen now.
void Engine::Private::sendAgain() {
  if (!publisher) return;
  janus.message(roomHandle, QJsonObject{{"request", "unpublish"}}, {}, nullptr);
  // Unpublishing makes the server hang up the old connection on the same room handle. The count
  // makes onHandleEvent swallow that one event: it goes from 0 to 1 here and back to 0 there.
  // Otherwise the hangup would be taken for a failure of the new connection.
  ++ignoredPublisherHangups;
  destroyPeer(publisher);
  // startPublisher returns at once while a publisher is set, so it must be cleared first.
  publisher.reset();
  startPublisher();
}

// Brings the running elements in line with the two switches and can be called at any time. Without
// a camera or microphone the element is not in the bin and is passed over.
void Engine::Private::applyLocalControls() {
  if (!publisher || !publisher->bin) return;
  if (GstElement* valve = byName(publisher->bin, "camvalve")) {
    g_object_set(valve, "drop", localVideoOn ? FALSE : TRUE, nullptr);
    gst_object_unref(valve);
  }
  if (GstElement* mute = byName(publisher->bin, "micmute")) {
    g_object_set(mute, "mute", localAudioOn ? FALSE : TRUE, nullptr);
    gst_object_unref(mute);
  }
}

}  // namespace rtckit
