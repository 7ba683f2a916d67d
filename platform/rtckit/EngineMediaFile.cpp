// The local media file: decoded in a pipeline of its own and pushed into the sent and played mixes.
#include "EnginePrivate.h"

namespace rtckit {

// Going to NULL waits for the streaming threads, so no callback uses the pipeline while its
// references are dropped. For that reason it must not run on one of those threads; onFileBus posts
// it to the engine's thread. With no file loaded it does nothing.
void Engine::Private::destroyFile() {
  if (!filePipeline) return;
  gst_element_set_state(filePipeline, GST_STATE_NULL);
  flushBus(filePipeline);
  if (fileVolume) gst_object_unref(fileVolume);
  fileVolume = nullptr;
  gst_object_unref(filePipeline);
  filePipeline = nullptr;
  progressTimer.stop();
}

void Engine::Private::setFileState(MediaPlayerState s, int error) {
  fileState = s;
  // Progress ticks run in the Playing state alone.
  if (s == MediaPlayerState::Playing) progressTimer.start();
  else progressTimer.stop();
  notify([s, error](EngineEvents* e) { e->onMediaPlayerState(s, error); });
}

// Runs on the file pipeline's streaming thread. The appsink is synchronised to the clock, so
// samples arrive at playing speed.
GstFlowReturn Engine::Private::onFileSample(GstAppSink* sink, gpointer ud) {
  auto* d = static_cast<Private*>(ud);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  GstBuffer* buf = gst_sample_get_buffer(sample);
  // The engine's thread clears fileMix and pubMediaSrc under this mutex before it takes down what
  // they point to.
  std::lock_guard<std::mutex> lock(d->mediaSrcMutex);
  if (d->fileMix) d->fileMix->pushMedia(buf);
  if (buf && d->pubMediaSrc) {
    // The sent mix gets its own memory, with the file's timestamps removed because they jump with
    // each seek. The push takes ownership of the copy.
    GstBuffer* copy = gst_buffer_copy_deep(buf);
    GST_BUFFER_PTS(copy) = GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(d->pubMediaSrc), copy);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// Runs on whichever thread posts the message, so state changes and teardown are posted to the
// engine's thread. A sync handler that answers GST_BUS_DROP has to release the message itself.
GstBusSyncReply Engine::Private::onFileBus(GstBus*, GstMessage* msg, gpointer ud) {
  auto* d = static_cast<Private*>(ud);
  GstElement* pipe = d->filePipeline;
  switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_ASYNC_DONE: {
      gint64 dur = 0;
      if (pipe && gst_element_query_duration(pipe, GST_FORMAT_TIME, &dur) && dur > 0) {
        // ASYNC_DONE also follows a flushing seek; the exchange finds 0 the first time, so
        // onMediaLoaded is sent once per load. A 90 second file is 90000000000 ns, stored as 90000
        // ms.
        const bool first = d->fileDurationMs.exchange(dur / GST_MSECOND) == 0;
        if (first) d->notify([ms = int64_t(dur / GST_MSECOND)](EngineEvents* e) { e->onMediaLoaded(0, ms); });
      }
      break;
    }
    case GST_MESSAGE_EOS:
      d->post([d] {
        // The file may have been destroyed between the message and this call.
        if (!d->filePipeline) return;
        d->filePositionMs = d->fileDurationMs;
        gst_element_set_state(d->filePipeline, GST_STATE_PAUSED);
        d->setFileState(MediaPlayerState::Ended);
      });
      break;
    case GST_MESSAGE_ERROR: {
      GError* err = nullptr;
      gst_message_parse_error(msg, &err, nullptr);
      const QString text = err ? QString::fromUtf8(err->message) : QStringLiteral("?");
      const int code = err ? err->code : -1;
      g_clear_error(&err);
      d->post([d, text, code] {
        d->log(QStringLiteral("media file: %1").arg(text), true);
        // A duration still at 0 means that success was not reported, so the failure is also the
        // answer to mediaLoad. Code 0 stands for success there and is replaced by -1.
        const bool loading = d->fileDurationMs == 0;
        d->destroyFile();
        d->setFileState(MediaPlayerState::Failed, code ? code : -1);
        if (loading) d->notify([code](EngineEvents* e) { e->onMediaLoaded(code ? code : -1, 0); });
      });
      break;
    }
    default:
      break;
  }
  gst_message_unref(msg);
  return GST_BUS_DROP;
}

// The previous file is dropped even if the new one cannot be read. True means that the pipeline is
// built and starting to preroll; whether the file can be decoded is reported later by
// onMediaLoaded.
bool Engine::mediaLoad(const QString& path) {
  d->destroyFile();
  d->fileDurationMs = 0;
  d->filePositionMs = 0;
  d->fileState = MediaPlayerState::Idle;
  const QFileInfo fi(path);
  if (!fi.isFile() || !fi.isReadable()) {
    d->log(QStringLiteral("media file not readable: %1").arg(path), true);
    return false;
  }
  const QString desc = QStringLiteral(
                           "uridecodebin name=dec caps=audio/x-raw ! audioconvert ! audioresample ! %1 ! "
                           "volume name=fvol ! appsink name=fsink sync=true emit-signals=false max-buffers=8")
                           .arg(kRawAudio48k);
  GError* err = nullptr;
  GstElement* p = gst_parse_launch_full(desc.toUtf8().constData(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &err);
  if (!p) {
    d->log(QStringLiteral("media player: %1").arg(err ? err->message : "?"), true);
    g_clear_error(&err);
    return false;
  }
  d->filePipeline = p;
  useOwnClock(p);
  GstElement* dec = byName(p, "dec");
  gchar* uri = gst_filename_to_uri(fi.absoluteFilePath().toUtf8().constData(), nullptr);
  g_object_set(dec, "uri", uri, nullptr);
  g_free(uri);
  gst_object_unref(dec);
  d->fileVolume = byName(p, "fvol");
  // 40 percent is a factor of 0.4. The reference from byName is kept for later volume changes and
  // released by destroyFile.
  g_object_set(d->fileVolume, "volume", d->mediaVolume / 100.0, nullptr);
  GstElement* sink = byName(p, "fsink");
  GstAppSinkCallbacks cbs{};
  cbs.new_sample = &Private::onFileSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, d.get(), nullptr);
  gst_object_unref(sink);
  GstBus* bus = gst_element_get_bus(p);
  gst_bus_set_sync_handler(bus, &Private::onFileBus, d.get(), nullptr);
  gst_object_unref(bus);
  // Callbacks and bus handler are in place before data flows. In PAUSED the appsink holds its
  // preroll buffer without calling new_sample, so nothing is mixed in until playback starts.
  gst_element_set_state(p, GST_STATE_PAUSED);
  return true;
}

void Engine::mediaStart() {
  if (!d->filePipeline) return;
  // A pipeline that has reached its end plays again only after a flushing seek.
  if (d->fileState == MediaPlayerState::Ended) {
    gst_element_seek_simple(d->filePipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH), 0);
  }
  gst_element_set_state(d->filePipeline, GST_STATE_PLAYING);
  d->setFileState(MediaPlayerState::Playing);
}

void Engine::mediaPause() {
  if (!d->filePipeline || d->fileState != MediaPlayerState::Playing) return;
  // Saved as the answer for mediaPositionMs should a later query fail.
  d->filePositionMs = mediaPositionMs();
  gst_element_set_state(d->filePipeline, GST_STATE_PAUSED);
  d->setFileState(MediaPlayerState::Paused);
}

void Engine::mediaResume() {
  if (!d->filePipeline || d->fileState != MediaPlayerState::Paused) return;
  gst_element_set_state(d->filePipeline, GST_STATE_PLAYING);
  d->setFileState(MediaPlayerState::Playing);
}

void Engine::mediaStop() {
  if (!d->filePipeline) return;
  gst_element_set_state(d->filePipeline, GST_STATE_PAUSED);
  // The pipeline is kept, rewound and paused, so mediaStart can play the file again without
  // loading it.
  gst_element_seek_simple(d->filePipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH), 0);
  d->filePositionMs = 0;
  d->setFileState(MediaPlayerState::Idle);
}

void Engine::mediaSeek(int64_t positionMs) {
  if (!d->filePipeline) return;
  // The accurate flag asks for the exact position and not a nearby key point; 1500 ms becomes
  // 1500000000 ns, and a negative position seeks to 0.
  gst_element_seek_simple(d->filePipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                          qMax<int64_t>(0, positionMs) * GST_MSECOND);
  d->filePositionMs = positionMs;
}

int64_t Engine::mediaPositionMs() const {
  if (!d->filePipeline) return 0;
  if (d->fileState == MediaPlayerState::Ended) return d->fileDurationMs;
  gint64 pos = 0;
  if (gst_element_query_position(d->filePipeline, GST_FORMAT_TIME, &pos) && pos >= 0) return pos / GST_MSECOND;
  return d->filePositionMs;
}

int64_t Engine::mediaDurationMs() const { return d->fileDurationMs; }

void Engine::setMediaVolume(int percent) {
  // Without a file the value is kept and applied by the next mediaLoad.
  d->mediaVolume = qBound(0, percent, 100);
  if (d->fileVolume) g_object_set(d->fileVolume, "volume", d->mediaVolume / 100.0, nullptr);
}

void Engine::setMediaProgressInterval(int ms) {
  if (ms <= 0) {
    d->progressTimer.stop();
    // setFileState starts this timer whenever playing begins, so stopping it is not enough; an
    // interval of one day, 86400000 ms, keeps it quiet.
    d->progressTimer.setInterval(24 * 3600 * 1000);
    return;
  }
  d->progressTimer.setInterval(ms);
}

}  // namespace rtckit
