/*
 * Receives one remote feed through a webrtcbin element and passes decoded pictures to a callback.
 * BareSubscriber places the element in the caller's pipeline; subscribe() then attaches a handle,
 * joins the room, applies the server's offer and sends back an answer, each request starting in
 * the reply to the one before. The free functions turn promise-based webrtcbin calls into blocking
 * ones, so negotiation holds up the thread that runs those replies. Pads that appear later get a
 * decoding chain in onPad, and video reaches the callback through onSample.
 */
#pragma once
// The bare side of the real-time benchmarks: plain GStreamer webrtcbin with the room server's
// own signalling client, no engine. Header-only; include once per program.
#include <gst/app/app.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <functional>
#include <memory>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include "JanusClient.h"
#include "RtcEngine.h"

namespace kvr::bench {

// Uses up the caller's reference to the promise. The description is a copy that outlives the reply
// and must be freed by the caller; it stays null when the reply lacks `field`.
inline GstWebRTCSessionDescription* waitDescription(GstPromise* p, const char* field) {
  gst_promise_wait(p);
  GstWebRTCSessionDescription* d = nullptr;
  if (const GstStructure* r = gst_promise_get_reply(p))
    gst_structure_get(r, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d, nullptr);
  gst_promise_unref(p);
  return d;
}

// The local description once candidates are gathered (the room server takes no trickle).
inline QByteArray localSdpWhenGathered(GstElement* w) {
  // Polls at most 300 times, 10 ms apart, so about 3 seconds; after that the description is used
  // with whatever candidates it has.
  for (int i = 0; i < 300; ++i) {
    GstWebRTCICEGatheringState st;
    g_object_get(w, "ice-gathering-state", &st, nullptr);
    if (st == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) break;
    g_usleep(10000);
  }
  GstWebRTCSessionDescription* d = nullptr;
  g_object_get(w, "local-description", &d, nullptr);
  gchar* t = gst_sdp_message_as_text(d->sdp);
  QByteArray out(t);
  g_free(t);
  gst_webrtc_session_description_free(d);
  return out;
}

// The new description takes ownership of `sdp`, so freeing `d` frees both. Waiting on the promise
// keeps a following create-answer from running before the offer is applied.
inline void setRemote(GstElement* w, GstWebRTCSDPType type, const QByteArray& text) {
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new_from_text(text.constData(), &sdp);
  GstWebRTCSessionDescription* d = gst_webrtc_session_description_new(type, sdp);
  GstPromise* p = gst_promise_new();
  g_signal_emit_by_name(w, "set-remote-description", d, p);
  gst_promise_wait(p);
  gst_promise_unref(p);
  gst_webrtc_session_description_free(d);
}

// Creates the offer (or the answer) and makes it the local description; its text once gathered.
inline QByteArray createLocalDescription(GstElement* w, bool offer) {
  GstPromise* p = gst_promise_new();
  g_signal_emit_by_name(w, offer ? "create-offer" : "create-answer", nullptr, p);
  GstWebRTCSessionDescription* d = waitDescription(p, offer ? "offer" : "answer");
  // Setting the local description is what starts candidate gathering, so it has to precede the
  // polling in localSdpWhenGathered().
  g_signal_emit_by_name(w, "set-local-description", d, nullptr);
  gst_webrtc_session_description_free(d);
  return localSdpWhenGathered(w);
}

// One remote feed received by a plain webrtcbin: VP8 decoded to I420 for `onFrame` (on a
// streaming thread), Opus decoded and played into a paced sink.
class BareSubscriber {
 public:
  using FrameFn = std::function<void(const rtckit::I420Frame&)>;
  // The pipeline is borrowed, and gst_bin_add makes it the owner of the webrtcbin. The signal
  // holds a bare `this`, so the subscriber must outlive pad and sample callbacks.
  BareSubscriber(GstElement* pipeline, FrameFn onFrame) : m_pipeline(pipeline), m_onFrame(std::move(onFrame)) {
    m_webrtc = gst_element_factory_make("webrtcbin", nullptr);
    g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    gst_bin_add(GST_BIN(m_pipeline), m_webrtc);
    g_signal_connect(m_webrtc, "pad-added", G_CALLBACK(&BareSubscriber::onPad), this);
    gst_element_sync_state_with_parent(m_webrtc);
  }
  BareSubscriber(const BareSubscriber&) = delete;
  BareSubscriber& operator=(const BareSubscriber&) = delete;

  // Subscribes to `feed` in `room` on an open session of `janus`; `done` (true on success).
  void subscribe(rtckit::JanusClient& janus, const QString& room, const QString& feed,
                 std::function<void(bool)> done = {}) {
    // The nested replies capture `this` and `janus` without owning them, so both must live until
    // the last reply. `done` gets false at the first failed step, otherwise the result of "start".
    janus.attach([this, &janus, room, feed, done](const rtckit::JanusClient::Reply& a) {
      if (!a.ok) {
        if (done) done(false);
        return;
      }
      const qint64 handle = a.data.value("id").toVariant().toLongLong();
      const QJsonObject join{{"request", "join"},
                             {"ptype", "subscriber"},
                             {"room", room},
                             {"streams", QJsonArray{QJsonObject{{"feed", feed}}}}};
      janus.message(handle, join, {}, [this, &janus, handle, done](const rtckit::JanusClient::Reply& r) {
        // A successful reply without an offer also counts as failure, since there would be nothing
        // to answer.
        if (!r.ok || r.jsep.value("type").toString() != QLatin1String("offer")) {
          if (done) done(false);
          return;
        }
        setRemote(m_webrtc, GST_WEBRTC_SDP_TYPE_OFFER, r.jsep.value("sdp").toString().toUtf8());
        const QJsonObject jsep{{"type", "answer"}, {"sdp", QString::fromUtf8(createLocalDescription(m_webrtc, false))}};
        janus.message(handle, QJsonObject{{"request", "start"}}, jsep,
                      [done](const rtckit::JanusClient::Reply& s) {
                        if (done) done(s.ok);
                      });
      });
    });
  }

 private:
  // The planes point into the mapped buffer, so the callback must copy what it wants to keep.
  // Strides go along because rows may be padded beyond the width.
  static GstFlowReturn onSample(GstAppSink* sink, gpointer self) {
    GstSample* s = gst_app_sink_pull_sample(sink);
    GstVideoInfo vi;
    GstVideoFrame vf;
    if (gst_video_info_from_caps(&vi, gst_sample_get_caps(s)) &&
        gst_video_frame_map(&vf, &vi, gst_sample_get_buffer(s), GST_MAP_READ)) {
      rtckit::I420Frame f;
      f.width = GST_VIDEO_FRAME_WIDTH(&vf);
      f.height = GST_VIDEO_FRAME_HEIGHT(&vf);
      for (int i = 0; i < 3; ++i) {
        f.data[i] = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, i));
        f.stride[i] = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, i);
      }
      auto* me = static_cast<BareSubscriber*>(self);
      if (me->m_onFrame) me->m_onFrame(f);
      gst_video_frame_unmap(&vf);
    }
    gst_sample_unref(s);
    return GST_FLOW_OK;
  }

  static void onPad(GstElement*, GstPad* pad, gpointer self) {
    auto* me = static_cast<BareSubscriber*>(self);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    const QByteArray media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
    gst_caps_unref(caps);
    // The video sink ignores the clock and keeps at most two samples, dropping old ones when the
    // callback is slow instead of blocking the decoder. With async=false, a sink added later does
    // not make the pipeline wait for preroll.
    const char* desc =
        media == "video"
            ? "queue ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=I420 ! appsink name=v sync=false "
              "async=false max-buffers=2 drop=true"
            : "queue ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! fakesink sync=true async=false";
    // TRUE exposes the queue's unlinked input as a ghost pad named "sink", which is linked below.
    GstElement* chain = gst_parse_bin_from_description(desc, TRUE, nullptr);
    gst_bin_add(GST_BIN(me->m_pipeline), chain);
    if (GstElement* v = gst_bin_get_by_name(GST_BIN(chain), "v")) {
      GstAppSinkCallbacks cbs{};
      cbs.new_sample = &BareSubscriber::onSample;
      gst_app_sink_set_callbacks(GST_APP_SINK(v), &cbs, me, nullptr);
      gst_object_unref(v);
    }
    GstPad* sink = gst_element_get_static_pad(chain, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
    // An element added to a running pipeline does not change state by itself; without this the
    // chain would not process data.
    gst_element_sync_state_with_parent(chain);
  }

  GstElement* m_pipeline;
  GstElement* m_webrtc = nullptr;
  FrameFn m_onFrame;
};

}  // namespace kvr::bench
