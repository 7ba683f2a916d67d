/*
 * Reads the server's default names, sinks and sources in one blocking call. readPulse keeps a
 * Query on its stack and runs a private main loop on the calling thread; onState sends three
 * requests once the context is ready, and the answers fill that Query until the last one ends the
 * loop. The callbacks run inside that loop on the same thread, so the Query needs no lock.
 */
#include "PulseDevices.h"

#include <pulse/pulseaudio.h>

#include <QElapsedTimer>

namespace kvr::os {
namespace {

struct Query {
  PulseReading reading;
  int pending = 0;
  bool done = false;
  // Stays 0 on a timeout, which readPulse therefore reports as NoServer.
  int error = 0;
};

// Called at the end of each request: pending goes from 3 to 2, 1 and 0, and only the last step
// marks the reading as Read.
void finishOne(Query* q) {
  if (--q->pending == 0) {
    q->reading.state = PulseReading::Read;
    q->done = true;
  }
}

void onServer(pa_context*, const pa_server_info* info, void* data) {
  auto* q = static_cast<Query*>(data);
  if (info) {
    q->reading.defaultSink = QString::fromUtf8(info->default_sink_name ? info->default_sink_name : "");
    q->reading.defaultSource = QString::fromUtf8(info->default_source_name ? info->default_source_name : "");
  }
  finishOne(q);
}

void onSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* q = static_cast<Query*>(data);
  if (eol) return finishOne(q);
  if (info && info->name)
    q->reading.sinks << PulseDevice{QString::fromUtf8(info->name),
                                    QString::fromUtf8(info->description ? info->description : info->name)};
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* q = static_cast<Query*>(data);
  if (eol) return finishOne(q);
  if (info && info->name && info->monitor_of_sink == PA_INVALID_INDEX)
    q->reading.sources << PulseDevice{QString::fromUtf8(info->name),
                                      QString::fromUtf8(info->description ? info->description : info->name)};
}

void onState(pa_context* ctx, void* data) {
  auto* q = static_cast<Query*>(data);
  switch (pa_context_get_state(ctx)) {
    case PA_CONTEXT_READY:
      q->pending = 3;
      pa_operation_unref(pa_context_get_server_info(ctx, onServer, q));
      pa_operation_unref(pa_context_get_sink_info_list(ctx, onSink, q));
      pa_operation_unref(pa_context_get_source_info_list(ctx, onSource, q));
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      q->error = pa_context_errno(ctx);
      q->done = true;
      break;
    default:
      break;
  }
}

bool refusal(int error) { return error == PA_ERR_ACCESS || error == PA_ERR_AUTHKEY; }

}  // namespace

PulseReading readPulse(int timeoutMs) {
  Query q;
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return q.reading;
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "kelvorin device list");
  if (!ctx) {
    pa_mainloop_free(loop);
    return q.reading;
  }
  pa_context_set_state_callback(ctx, onState, &q);
  if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    q.error = pa_context_errno(ctx);
    q.done = true;
  }
  QElapsedTimer clock;
  clock.start();
  while (!q.done) {
    const qint64 left = timeoutMs - clock.elapsed();
    if (left <= 0) break;
    // PulseAudio takes this wait in microseconds; passing just the time left keeps repeated
    // wake-ups within the overall limit.
    if (pa_mainloop_prepare(loop, static_cast<int>(left * 1000)) < 0 || pa_mainloop_poll(loop) < 0 ||
        pa_mainloop_dispatch(loop) < 0)
      break;
  }
  PulseReading out = q.reading;
  // Lists that arrived before a failure or timeout are dropped, so a partial reading is not passed
  // on.
  if (out.state != PulseReading::Read) {
    out = PulseReading{};
    if (refusal(q.error)) out.state = PulseReading::Refused;
  }
  // Disconnecting changes the state, so the callback is removed first; the loop is freed last
  // because the context uses its API.
  pa_context_set_state_callback(ctx, nullptr, nullptr);
  pa_context_disconnect(ctx);
  pa_context_unref(ctx);
  pa_mainloop_free(loop);
  return out;
}

}  // namespace kvr::os
