#include "PlaybackMix.h"

#include <gst/app/app.h>
#include <gst/audio/audio.h>

namespace rtckit::internal {

const char* const kRawAudio48k = "audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved";

QString tapCaps(const AudioFormat& f) {
  return QStringLiteral("audio/x-raw,format=S16LE,rate=%1,channels=%2,layout=interleaved")
      .arg(qMax(8000, f.sampleRate))
      .arg(qBound(1, f.channels, 2));
}

void useOwnClock(GstElement* pipeline) {
  GstClock* clock = GST_CLOCK(g_object_new(GST_TYPE_SYSTEM_CLOCK, "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr));
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
  gst_object_unref(clock);
}

void startRunningTimeNow(GstElement* pipeline) {
  GstClock* clock = gst_pipeline_get_clock(GST_PIPELINE(pipeline));
  if (!clock) return;
  const GstClockTime base = gst_clock_get_time(clock);
  gst_object_unref(clock);
  gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
  gst_element_set_base_time(pipeline, base);
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  gst_iterator_foreach(
      it,
      [](const GValue* item, gpointer ud) {
        gst_element_set_base_time(GST_ELEMENT(g_value_get_object(item)), *static_cast<const GstClockTime*>(ud));
      },
      const_cast<GstClockTime*>(&base));
  gst_iterator_free(it);
}

void flushBus(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_bus_set_flushing(bus, TRUE);
  gst_object_unref(bus);
}

QString mediaProblemOf(GstMessage* msg) {
  const bool error = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR;
  if (!error && GST_MESSAGE_TYPE(msg) != GST_MESSAGE_WARNING) return {};
  GError* err = nullptr;
  gchar* dbg = nullptr;
  if (error) gst_message_parse_error(msg, &err, &dbg);
  else gst_message_parse_warning(msg, &err, &dbg);
  const QString text = QStringLiteral("media %1 from %2: %3")
                           .arg(error ? "error" : "warning", GST_OBJECT_NAME(GST_MESSAGE_SRC(msg)), err ? err->message : "?");
  g_clear_error(&err);
  g_free(dbg);
  return text;
}

GstCaps* speakerCapsFor(GstElement* sink) {
  GstCaps* want = gst_caps_from_string(kRawAudio48k);
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  if (!pad) return want;
  GstCaps* device = nullptr;
  if (gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) device = gst_pad_query_caps(pad, nullptr);
  gst_object_unref(pad);
  if (!device || gst_caps_is_any(device) || gst_caps_is_empty(device) || gst_caps_can_intersect(device, want)) {
    if (device) gst_caps_unref(device);
    return want;
  }
  // The device's own nearest: 16-bit if it takes it, the rate nearest 48 kHz, stereo or mono.
  GstCaps* pcm = gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved");
  GstCaps* caps = gst_caps_intersect(device, pcm);
  gst_caps_unref(pcm);
  if (gst_caps_is_empty(caps)) {
    gst_caps_unref(caps);
    GstCaps* raw = gst_caps_from_string("audio/x-raw,layout=interleaved");
    caps = gst_caps_intersect(device, raw);
    gst_caps_unref(raw);
  }
  gst_caps_unref(device);
  if (gst_caps_is_empty(caps)) {
    gst_caps_unref(caps);
    return want;
  }
  gst_caps_unref(want);
  caps = gst_caps_truncate(caps);
  caps = gst_caps_make_writable(caps);
  GstStructure* s = gst_caps_get_structure(caps, 0);
  gst_structure_fixate_field_nearest_int(s, "rate", 48000);
  gst_structure_fixate_field_nearest_int(s, "channels", 2);
  return gst_caps_fixate(caps);
}

namespace {

// What a subscription's jitter buffer holds a remote stream for (webrtcbin's default latency).
constexpr quint64 kRemoteJitterNs = 200000000;
// How long the mix may hold its output back: its own latency and the remote stream it waits for.
constexpr quint64 kMixLatencyNs = 200000000;
constexpr quint64 kMixHoldNs = kMixLatencyNs + kRemoteJitterNs;
constexpr qint64 kSpeakerBufferUs = 200000;
constexpr qint64 kSpeakerPeriodUs = 20000;
// What the speaker's queue gathers before it plays: enough to go on through the mix's longest
// hold, beyond what the sound server takes ahead of time at each wake (part of the speaker's
// buffer). The speaker's own buffer is no such cushion, however large: the server keeps it full
// only to two periods beyond what it takes at a wake. A busy machine's late wakes on top: without
// that margin the first holds after a start leave gaps until the queue has grown by their length.
constexpr quint64 kSpeakerMarginNs = 100000000;
constexpr quint64 kSpeakerLeadNs = kMixHoldNs + quint64(kSpeakerBufferUs) * 1000 + kSpeakerMarginNs;
// A little above the lead: what a slower device or a blocked branch leaves is dropped there.
constexpr quint64 kSpeakerQueueNs = kSpeakerLeadNs + 100000000;

// What the mix or the tap may give nothing for before it is taken as stopped: well beyond the
// mix's longest hold and a busy machine's late wakes.
constexpr qint64 kStallUs = 3000000;

GstElement* byName(GstElement* bin, const char* name) { return gst_bin_get_by_name(GST_BIN(bin), name); }

const char* taskStateName(GstTaskState s) {
  switch (s) {
    case GST_TASK_STARTED: return "running";
    case GST_TASK_PAUSED: return "paused";
    default: return "stopped";
  }
}

// One pad as a stall report shows it: blocked, flushing, at its end, without caps.
QString padState(GstPad* pad) {
  QStringList marks;
  if (GST_PAD_IS_BLOCKED(pad)) marks << QStringLiteral("blocked");
  if (GST_PAD_IS_FLUSHING(pad)) marks << QStringLiteral("flushing");
  if (GST_PAD_IS_EOS(pad)) marks << QStringLiteral("ended");
  if (!gst_pad_has_current_caps(pad)) marks << QStringLiteral("no caps");
  if (!gst_pad_is_linked(pad)) marks << QStringLiteral("unlinked");
  if (marks.isEmpty()) marks << QStringLiteral("ok");
  return marks.join('/');
}

QString queueState(GstElement* pipeline, const char* name) {
  GstElement* q = byName(pipeline, name);
  if (!q) return {};
  guint64 level = 0;
  g_object_get(q, "current-level-time", &level, nullptr);
  GstPad* src = gst_element_get_static_pad(q, "src");
  const QString text = QStringLiteral("%1 %2 ms, task %3, out %4")
                           .arg(QString::fromLatin1(name))
                           .arg(level / 1000000)
                           .arg(QString::fromLatin1(taskStateName(gst_pad_get_task_state(src))), padState(src));
  gst_object_unref(src);
  gst_object_unref(q);
  return text;
}

// An audio sink plays the mix as the mix makes it. Synchronised to the pipeline clock it would
// wait out the pipeline latency and then slave the device to the engine's clock, dropping every
// sample that comes behind it; the live mixer already paces the mix in real time.
void prepareSpeaker(GstElement* sink) {
  // The device holds 200 ms written in 20 ms pieces.
  if (GST_IS_AUDIO_BASE_SINK(sink))
    g_object_set(sink, "sync", FALSE, "buffer-time", gint64(kSpeakerBufferUs), "latency-time", gint64(kSpeakerPeriodUs),
                 nullptr);
  // Sinks of a live pipeline need no preroll; one that waits for it (added while playing)
  // would make the whole pipeline lose its state.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "async")) g_object_set(sink, "async", FALSE, nullptr);
}

}  // namespace

PlaybackMix::PlaybackMix(const AudioFormat& tapFormat, Hooks hooks) : tapFormat_(tapFormat), hooks_(std::move(hooks)) {}

PlaybackMix::~PlaybackMix() { stop(); }

bool PlaybackMix::build(GstElement* speaker) {
  gst_object_ref_sink(speaker);
  if (pipeline_) {
    gst_object_unref(speaker);
    return true;
  }
  // The mixer runs live whatever order its inputs start in (force-live): without it, a timeout
  // that comes after the first caps but before any input's first buffer finds every input
  // inactive, returns EOS and pauses the mix for good. It waits for its inputs as long as a
  // remote stream's jitter buffer holds it (min-upstream-latency) even while it does not know
  // that input's latency (it joins later; the latency answers through it come and go), so that
  // remote sound is not taken as late and dropped. The capsfilter after it keeps the mix at
  // 48 kHz stereo, whatever a branch downstream prefers.
  const QString desc =
      QStringLiteral(
          "audiotestsrc name=silence wave=silence is-live=true samplesperbuffer=960 ! %1 ! "
          "queue max-size-time=2000000000 max-size-buffers=0 max-size-bytes=0 ! "
          "audiomixer name=playmix latency=%4 min-upstream-latency=%3 output-buffer-duration=20000000 "
          "ignore-inactive-pads=true force-live=true ! %1 ! tee name=playtee allow-not-linked=true "
          "playtee. ! queue name=tapq leaky=downstream max-size-time=300000000 ! audioconvert ! audioresample ! %2 ! "
          "appsink name=playtap sync=false async=false emit-signals=false "
          "playtee. ! queue name=spkq leaky=downstream max-size-time=%5 min-threshold-time=%6 max-size-buffers=0 "
          "max-size-bytes=0 ! volume name=playvol ! audioconvert ! "
          "audioresample ! capsfilter name=spkcaps ! identity name=spkin "
          "appsrc name=mediasrc is-live=true format=time do-timestamp=true caps=%1 max-bytes=200000 ! "
          "queue max-size-time=2000000000 max-size-buffers=0 max-size-bytes=0 leaky=downstream ! playmix.")
          .arg(kRawAudio48k, tapCaps(tapFormat_))
          .arg(kRemoteJitterNs)
          .arg(kMixLatencyNs)
          .arg(kSpeakerQueueNs)
          .arg(kSpeakerLeadNs);
  GError* err = nullptr;
  GstElement* p = gst_parse_launch_full(desc.toUtf8().constData(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &err);
  if (!p) {
    if (hooks_.log) hooks_.log(true, QStringLiteral("playback pipeline: %1").arg(err ? err->message : "?"));
    g_clear_error(&err);
    gst_object_unref(speaker);
    return false;
  }
  useOwnClock(p);
  GstBus* bus = gst_element_get_bus(p);
  gst_bus_set_sync_handler(bus, &PlaybackMix::onBus, this, nullptr);
  gst_object_unref(bus);
  {
    std::lock_guard<std::mutex> lock(mediaMutex_);
    mediaSrc_ = byName(p, "mediasrc");
  }

  GstCaps* caps = speakerCapsFor(speaker);
  GstElement* capsfilter = byName(p, "spkcaps");
  g_object_set(capsfilter, "caps", caps, nullptr);
  gst_object_unref(capsfilter);
  gst_caps_unref(caps);
  prepareSpeaker(speaker);
  gst_bin_add(GST_BIN(p), speaker);  // the pipeline takes our reference's place
  speaker_ = speaker;
  gst_object_unref(speaker);
  GstElement* spkin = byName(p, "spkin");
  gst_element_link(spkin, speaker);
  gst_object_unref(spkin);

  // The lead is gathered before a speaker plays: at the start and at every speaker change (a
  // sink that is no device drains the queue at once). Gathered, the queue passes everything on
  // again and what it holds is the cushion.
  GstElement* spkq = byName(p, "spkq");
  GstPad* spkqSrc = gst_element_get_static_pad(spkq, "src");
  gst_pad_add_probe(spkqSrc, GST_PAD_PROBE_TYPE_BUFFER, &PlaybackMix::onSpeakerQueueOut, this, nullptr);
  gst_object_unref(spkqSrc);
  gst_object_unref(spkq);

  GstElement* mixer = byName(p, "playmix");
  GstPad* mixOut = gst_element_get_static_pad(mixer, "src");
  gst_pad_add_probe(
      mixOut, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer ud) {
        static_cast<PlaybackMix*>(ud)->mixOutUs_ = g_get_monotonic_time();
        return GST_PAD_PROBE_OK;
      },
      this, nullptr);
  gst_object_unref(mixOut);
  gst_object_unref(mixer);

  GstElement* tap = byName(p, "playtap");
  GstAppSinkCallbacks cbs{};
  cbs.new_sample = &PlaybackMix::onTapSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(tap), &cbs, this, nullptr);
  gst_object_unref(tap);
  {
    std::lock_guard<std::mutex> lock(mixerMutex_);
    mixer_ = byName(p, "playmix");
  }
  pipeline_ = p;
  return true;
}

bool PlaybackMix::play() {
  if (!pipeline_) return false;
  startRunningTimeNow(pipeline_);
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    if (hooks_.log) hooks_.log(true, QStringLiteral("playback could not start"));
    return false;
  }
  playingSinceUs_ = g_get_monotonic_time();
  return true;
}

void PlaybackMix::stop() {
  if (!pipeline_) return;
  {
    std::lock_guard<std::mutex> lock(mediaMutex_);
    if (mediaSrc_) gst_object_unref(mediaSrc_);
    mediaSrc_ = nullptr;
  }
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  {
    std::lock_guard<std::mutex> lock(mixerMutex_);
    if (mixer_) gst_object_unref(mixer_);
    mixer_ = nullptr;
    speaker_ = nullptr;
    if (pendingSpeaker_) gst_object_unref(pendingSpeaker_);
    pendingSpeaker_ = nullptr;
    if (pendingCaps_) gst_caps_unref(pendingCaps_);
    pendingCaps_ = nullptr;
  }
  flushBus(pipeline_);
  gst_object_unref(pipeline_);
  pipeline_ = nullptr;
  playingSinceUs_ = 0;
  mixStalled_ = tapStalled_ = false;
}

GstPad* PlaybackMix::connect(GstPad* source) {
  std::lock_guard<std::mutex> lock(mixerMutex_);
  if (!mixer_) return nullptr;
  GstPad* mixPad = gst_element_request_pad_simple(mixer_, "sink_%u");
  if (!mixPad) return nullptr;
  if (gst_pad_link(source, mixPad) != GST_PAD_LINK_OK) {
    gst_element_release_request_pad(mixer_, mixPad);
    gst_object_unref(mixPad);
    return nullptr;
  }
  return mixPad;
}

void PlaybackMix::disconnect(GstPad* source, GstPad* mixerPad) {
  // From now on nothing of this input reaches the mixer (its queue upstream goes on quietly).
  if (source)
    gst_pad_add_probe(
        source, GstPadProbeType(GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM | GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM),
        [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
  if (!mixerPad) return;
  // Releasing sets the mixer pad flushing: a streaming thread waiting in it (a full input queue,
  // a serialized query the mix has not answered) returns, and lets go of its pad's stream lock,
  // which the bin's way to NULL takes.
  std::lock_guard<std::mutex> lock(mixerMutex_);
  if (mixer_) gst_element_release_request_pad(mixer_, mixerPad);
  gst_object_unref(mixerPad);
}

void PlaybackMix::swapSpeaker(GstElement* sink) {
  gst_object_ref_sink(sink);
  if (!pipeline_) {
    gst_object_unref(sink);
    return;
  }
  GstCaps* caps = speakerCapsFor(sink);
  prepareSpeaker(sink);
  {
    std::lock_guard<std::mutex> lock(mixerMutex_);
    if (pendingSpeaker_) gst_object_unref(pendingSpeaker_);
    if (pendingCaps_) gst_caps_unref(pendingCaps_);
    pendingSpeaker_ = sink;
    pendingCaps_ = caps;
  }
  // The branch is blocked for the swap so that nothing upstream sees an unlinked pad.
  GstElement* spkin = byName(pipeline_, "spkin");
  GstPad* src = gst_element_get_static_pad(spkin, "src");
  gst_object_unref(spkin);
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, &PlaybackMix::onSpeakerSwap, this, nullptr);
  gst_object_unref(src);
}

void PlaybackMix::gatherLead() {
  GstElement* queue = byName(pipeline_, "spkq");
  if (!queue) return;
  gathering_ = true;
  g_object_set(queue, "min-threshold-time", guint64(kSpeakerLeadNs), nullptr);
  gst_object_unref(queue);
}

GstPadProbeReturn PlaybackMix::onSpeakerQueueOut(GstPad* pad, GstPadProbeInfo*, gpointer ud) {
  auto* self = static_cast<PlaybackMix*>(ud);
  if (self->gathering_.exchange(false))
    if (GstElement* queue = gst_pad_get_parent_element(pad)) {
      g_object_set(queue, "min-threshold-time", guint64(0), nullptr);
      gst_object_unref(queue);
    }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn PlaybackMix::onSpeakerSwap(GstPad* pad, GstPadProbeInfo*, gpointer ud) {
  auto* self = static_cast<PlaybackMix*>(ud);
  GstElement* fresh = nullptr;
  GstCaps* caps = nullptr;
  {
    std::lock_guard<std::mutex> lock(self->mixerMutex_);
    fresh = self->pendingSpeaker_;
    caps = self->pendingCaps_;
    self->pendingSpeaker_ = nullptr;
    self->pendingCaps_ = nullptr;
  }
  if (!fresh) return GST_PAD_PROBE_REMOVE;
  GstElement* old = self->speaker_;
  if (old) {
    gst_element_set_state(old, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(self->pipeline_), old);
  }
  GstElement* capsfilter = byName(self->pipeline_, "spkcaps");
  g_object_set(capsfilter, "caps", caps, nullptr);
  gst_object_unref(capsfilter);
  gst_caps_unref(caps);
  gst_bin_add(GST_BIN(self->pipeline_), fresh);
  gst_object_unref(fresh);  // the pipeline holds it now
  GstPad* sinkPad = gst_element_get_static_pad(fresh, "sink");
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
  gst_element_sync_state_with_parent(fresh);
  self->speaker_ = fresh;
  self->gatherLead();
  return GST_PAD_PROBE_REMOVE;
}

void PlaybackMix::setVolume(double volume) {
  if (!pipeline_) return;
  if (GstElement* v = byName(pipeline_, "playvol")) {
    g_object_set(v, "volume", volume, nullptr);
    gst_object_unref(v);
  }
}

void PlaybackMix::recalculateLatency() {
  if (pipeline_) gst_bin_recalculate_latency(GST_BIN(pipeline_));
}

void PlaybackMix::pushMedia(GstBuffer* buffer) {
  std::lock_guard<std::mutex> lock(mediaMutex_);
  if (!mediaSrc_ || !buffer) return;
  GstBuffer* copy = gst_buffer_copy_deep(buffer);
  GST_BUFFER_PTS(copy) = GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
  gst_app_src_push_buffer(GST_APP_SRC(mediaSrc_), copy);
}

QString PlaybackMix::flowState() const {
  QStringList parts;
  GstElement* mixer = byName(pipeline_, "playmix");
  if (mixer) {
    GstPad* src = gst_element_get_static_pad(mixer, "src");
    QStringList inputs;
    GstIterator* it = gst_element_iterate_sink_pads(mixer);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      auto* pad = GST_PAD(g_value_get_object(&item));
      inputs << QStringLiteral("%1 %2").arg(QString::fromUtf8(GST_OBJECT_NAME(pad)), padState(pad));
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    parts << QStringLiteral("mixer task %1, out %2, inputs %3")
                 .arg(QString::fromLatin1(taskStateName(gst_pad_get_task_state(src))), padState(src), inputs.join(", "));
    gst_object_unref(src);
    gst_object_unref(mixer);
  }
  parts << queueState(pipeline_, "tapq") << queueState(pipeline_, "spkq");
  GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  gst_element_get_state(pipeline_, &state, &pending, 0);
  parts << QStringLiteral("pipeline %1%2")
               .arg(QString::fromLatin1(gst_element_state_get_name(state)))
               .arg(pending != GST_STATE_VOID_PENDING ? QStringLiteral(" to ") + gst_element_state_get_name(pending) : QString());
  return parts.join(QStringLiteral("; "));
}

void PlaybackMix::checkFlow() {
  if (!pipeline_ || !playingSinceUs_) return;
  const qint64 now = g_get_monotonic_time();
  auto report = [&](const char* what, bool stalled, bool* was, qint64 lastUs) {
    if (stalled == *was) return;
    *was = stalled;
    // With GST_DEBUG_DUMP_DOT_DIR set, the whole pipeline as it stands (states, caps, pads).
    if (stalled) GST_DEBUG_BIN_TO_DOT_FILE_WITH_TS(GST_BIN(pipeline_), GST_DEBUG_GRAPH_SHOW_ALL, "playback-stall");
    if (!hooks_.log) return;
    if (stalled)
      hooks_.log(true, QStringLiteral("%1 gave nothing for %2 ms: %3")
                           .arg(QString::fromLatin1(what))
                           .arg((now - qMax(playingSinceUs_, lastUs)) / 1000)
                           .arg(flowState()));
    else
      hooks_.log(false, QStringLiteral("%1 flowing again").arg(QString::fromLatin1(what)));
  };
  const qint64 mixUs = mixOutUs_, tapUs = tapOutUs_;
  const bool mixStalled = now - qMax(playingSinceUs_, mixUs) > kStallUs;
  report("playback mix", mixStalled, &mixStalled_, mixUs);
  // The tap on its own: the mix flows, the tap's branch does not.
  report("playback tap", !mixStalled && now - qMax(playingSinceUs_, tapUs) > kStallUs, &tapStalled_, tapUs);
}

GstFlowReturn PlaybackMix::onTapSample(GstAppSink* sink, gpointer ud) {
  auto* self = static_cast<PlaybackMix*>(ud);
  self->tapOutUs_ = g_get_monotonic_time();
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  GstMapInfo m;
  GstBuffer* buf = gst_sample_get_buffer(sample);
  if (buf && gst_buffer_map(buf, &m, GST_MAP_READ)) {
    if (self->hooks_.tap) self->hooks_.tap(reinterpret_cast<const int16_t*>(m.data), m.size / 2);
    gst_buffer_unmap(buf, &m);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstBusSyncReply PlaybackMix::onBus(GstBus*, GstMessage* msg, gpointer ud) {
  auto* self = static_cast<PlaybackMix*>(ud);
  switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_WARNING:
      if (self->hooks_.log) self->hooks_.log(true, mediaProblemOf(msg));
      break;
    case GST_MESSAGE_LATENCY:
      if (self->hooks_.latencyChanged) self->hooks_.latencyChanged();
      break;
    default:
      break;
  }
  gst_message_unref(msg);  // a sync handler that drops owns the message
  return GST_BUS_DROP;
}

}  // namespace rtckit::internal
