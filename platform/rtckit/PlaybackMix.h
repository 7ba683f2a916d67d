#pragma once

// The room's pipeline: remote audio and the media file mixed ("playmix"), that mix handed to the
// playback tap in the façade's format and played on the speaker in the device's format. Subscriber
// bins live in this pipeline too; their audio joins the mix through connect() and leaves it
// through disconnect(), which must come before the bin is set to NULL.
//
// Threads: built, started, stopped and given inputs on the engine's thread; connect() may also run
// on a streaming thread (a decoded remote stream appearing). The tap callback runs on the tap's
// streaming thread.
#include <atomic>
#include <functional>
#include <mutex>

#include <QString>

#include <gst/app/app.h>
#include <gst/gst.h>

#include "RtcEngine.h"

namespace rtckit::internal {

// The format every branch of the mixes works in.
extern const char* const kRawAudio48k;
// Caps text of a tap's format.
QString tapCaps(const AudioFormat& f);
// A clock of the pipeline's own (monotonic, like the system clock): its wait thread ends with
// the pipeline, where the shared system clock's would outlive every engine.
void useOwnClock(GstElement* pipeline);
// Fixes the running time's start at now on the pipeline and every element in it, before it
// plays. Left to the pipeline, the base time reaches each element only at its own step to
// PLAYING while the clock reaches them all at the pipeline's: a live mixer's task, running since
// PAUSED, would wait on the clock against a base time of 0, find every wait long past and mix
// ahead at full speed until its own step (minutes ahead when a sink is slow to start on a busy
// machine), then give nothing until the clock caught up. Elements added later take the
// pipeline's base time as they are added. For pipelines that play once and never pause.
void startRunningTimeNow(GstElement* pipeline);
// Stops a pipeline's bus from calling anyone (before the pipeline goes).
void flushBus(GstElement* pipeline);
// The log line of a pipeline's error or warning message; empty for other messages.
QString mediaProblemOf(GstMessage* msg);
// The format a sink plays: 48 kHz stereo 16-bit where the device takes it, else the device's
// nearest. Opens the device (READY) to learn what it takes.
GstCaps* speakerCapsFor(GstElement* sink);

class PlaybackMix {
 public:
  struct Hooks {
    std::function<void(const int16_t* samples, size_t count)> tap;  // the mix in the tap's format
    std::function<void(bool warning, const QString& line)> log;
    std::function<void()> latencyChanged;  // from a streaming thread: recalculate on the engine's
  };
  PlaybackMix(const AudioFormat& tapFormat, Hooks hooks);
  ~PlaybackMix();
  PlaybackMix(const PlaybackMix&) = delete;
  PlaybackMix& operator=(const PlaybackMix&) = delete;

  // Builds the pipeline around the speaker sink (floating reference taken); play() starts it.
  bool build(GstElement* speaker);
  bool play();
  // Everything to NULL and gone; inputs must have been disconnected (their bins removed).
  void stop();
  bool running() const { return pipeline_ != nullptr; }
  GstElement* pipeline() const { return pipeline_; }

  // An audio pad (of a bin in this pipeline) into the mix: the mixer pad, referenced, or null.
  GstPad* connect(GstPad* source);
  // Takes the pad out of the mix without waiting on the mix's thread: data and queries on the
  // source are dropped from now on, and the mixer pad is released, which wakes a streaming thread
  // waiting in the mixer. Afterwards the source's bin can go to NULL.
  void disconnect(GstPad* source, GstPad* mixerPad);

  // Swaps the speaker while playing (floating reference taken).
  void swapSpeaker(GstElement* sink);
  void setVolume(double volume);
  void recalculateLatency();
  // The media file's decoded PCM (kRawAudio48k), mixed in; a copy is taken.
  void pushMedia(GstBuffer* buffer);
  // Called now and then: the mix or the tap giving nothing for a while is logged once with what
  // it stands on (tasks, pads, queues), and again when it flows.
  void checkFlow();

 private:
  static GstFlowReturn onTapSample(GstAppSink* sink, gpointer ud);
  static GstBusSyncReply onBus(GstBus* bus, GstMessage* msg, gpointer ud);
  static GstPadProbeReturn onSpeakerSwap(GstPad* pad, GstPadProbeInfo* info, gpointer ud);
  static GstPadProbeReturn onSpeakerQueueOut(GstPad* pad, GstPadProbeInfo* info, gpointer ud);
  void gatherLead();  // from the speaker branch's thread
  QString flowState() const;

  AudioFormat tapFormat_;
  Hooks hooks_;
  GstElement* pipeline_ = nullptr;
  std::mutex mixerMutex_;  // guards mixer_ against connect() from streaming threads
  GstElement* mixer_ = nullptr;
  GstElement* speaker_ = nullptr;  // owned by the pipeline
  GstElement* pendingSpeaker_ = nullptr;
  GstCaps* pendingCaps_ = nullptr;
  std::mutex mediaMutex_;
  GstElement* mediaSrc_ = nullptr;
  std::atomic<bool> gathering_{true};  // the speaker's queue holds back until it has the lead
  // Monotonic µs of the last mix buffer and the last tap buffer; when play() started.
  std::atomic<qint64> mixOutUs_{0};
  std::atomic<qint64> tapOutUs_{0};
  qint64 playingSinceUs_ = 0;
  bool mixStalled_ = false;
  bool tapStalled_ = false;
};

}  // namespace rtckit::internal
