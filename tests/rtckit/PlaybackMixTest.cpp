// The room's playback mix on its own: it keeps running whatever order its inputs start in, and an
// input leaves it without waiting on the mix's thread.
#include <atomic>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "Devices.h"
#include "PlaybackMix.h"
#include "PulseAudioServer.h"
#include "TestEnv.h"

using namespace kvr::test;
using namespace rtckit;
using namespace rtckit::internal;

namespace {

struct TapCount {
  std::atomic<qint64> samples{0};
  std::atomic<int> loud{0};  // calls carrying more than silence
};

std::unique_ptr<PlaybackMix> makeMix(TapCount& count, QStringList* log = nullptr, std::mutex* logMutex = nullptr) {
  ensureGst();
  PlaybackMix::Hooks hooks;
  if (log)
    hooks.log = [log, logMutex](bool, const QString& line) {
      std::lock_guard<std::mutex> l(*logMutex);
      *log << line;
    };
  hooks.tap = [&count](const int16_t* s, size_t n) {
    count.samples += qint64(n);
    for (size_t i = 0; i < n; ++i)
      if (std::abs(int(s[i])) > 1000) {
        ++count.loud;
        break;
      }
  };
  auto mix = std::make_unique<PlaybackMix>(AudioFormat{16000, 1, 160}, std::move(hooks));
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(sink, "sync", TRUE, nullptr);
  EXPECT_TRUE(mix->build(sink));
  return mix;
}

// A live tone in a bin of the mix's pipeline; its ghost pad "src" is what joins the mix.
GstElement* addToneInput(PlaybackMix& mix) {
  GError* err = nullptr;
  GstElement* bin = gst_parse_bin_from_description(
      QStringLiteral("audiotestsrc is-live=true freq=440 volume=0.5 samplesperbuffer=960 ! %1 ! queue name=out")
          .arg(kRawAudio48k)
          .toUtf8()
          .constData(),
      TRUE, &err);
  EXPECT_TRUE(bin) << (err ? err->message : "");
  gst_bin_add(GST_BIN(mix.pipeline()), bin);
  return bin;
}

GstPad* ghostOf(GstElement* bin) { return gst_element_get_static_pad(bin, "src"); }

// Runs fn on a thread of its own; false when it has not returned within timeoutMs. A hung call
// cannot be recovered from: the test process ends there, failing.
bool returnsWithin(int timeoutMs, const std::function<void()>& fn, const char* what) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([fn, done] {
    fn();
    *done = true;
  });
  waitFor([&] { return done->load(); }, timeoutMs);
  if (!*done) {
    std::cerr << what << " did not return within " << timeoutMs << " ms\n";
    ADD_FAILURE() << what << " hung";
    std::cerr.flush();
    std::_Exit(1);
  }
  t.join();
  return true;
}

// A speaker that takes its time to start playing, as a device on a loaded machine does: a bin
// around a paced sink whose step to PLAYING waits 500 ms.
struct SlowSink {
  GstBin parent;
};
struct SlowSinkClass {
  GstBinClass parent;
};
G_DEFINE_TYPE(SlowSink, slow_sink, GST_TYPE_BIN)
GstStateChangeReturn slowSinkChangeState(GstElement* e, GstStateChange t) {
  if (t == GST_STATE_CHANGE_PAUSED_TO_PLAYING) g_usleep(500000);
  return GST_ELEMENT_CLASS(slow_sink_parent_class)->change_state(e, t);
}
void slow_sink_class_init(SlowSinkClass* k) { GST_ELEMENT_CLASS(k)->change_state = slowSinkChangeState; }
void slow_sink_init(SlowSink* self) {
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(sink, "sync", TRUE, "async", FALSE, nullptr);
  gst_bin_add(GST_BIN(self), sink);
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  gst_element_add_pad(GST_ELEMENT(self), gst_ghost_pad_new("sink", pad));
  gst_object_unref(pad);
}

}  // namespace

// The speaker is slow to start: the pipeline's clock has reached the mixer, its running task
// waits on it, but the mixer is not PLAYING yet. The mix must not run ahead of the clock in that
// while (it would then hold back everything until the clock caught up: a silent room).
TEST(PlaybackMix, KeepsPaceWhileItsSpeakerIsSlowToStart) {
  ensureGst();
  TapCount count;
  PlaybackMix::Hooks hooks;
  hooks.tap = [&count](const int16_t*, size_t n) { count.samples += qint64(n); };
  PlaybackMix mix(AudioFormat{16000, 1, 160}, std::move(hooks));
  ASSERT_TRUE(mix.build(GST_ELEMENT(g_object_new(slow_sink_get_type(), nullptr))));
  ASSERT_TRUE(mix.play());
  // 16 kHz at the tap: a second of mix within a few seconds, and on in real time from there.
  EXPECT_TRUE(waitFor([&] { return count.samples > 16000; }, 5000)) << count.samples << " samples";
  const qint64 from = count.samples;
  EXPECT_TRUE(waitFor([&] { return count.samples > from + 16000; }, 5000)) << count.samples << " samples";
  returnsWithin(5000, [&] { mix.stop(); }, "stopping the mix");
}

// The mix's own silence comes late (a loaded machine): the mixer's first timeout then finds the
// caps but no input with data yet. The mix goes on, and a remote stream joining later is heard.
TEST(PlaybackMix, KeepsMixingWhenItsFirstInputIsLate) {
  TapCount count;
  auto mix = makeMix(count);
  GstElement* silence = gst_bin_get_by_name(GST_BIN(mix->pipeline()), "silence");
  GstPad* pad = gst_element_get_static_pad(silence, "src");
  // Holds the first buffer back past the mixer's latency (the caps event has gone through).
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer) {
        g_usleep(600000);
        return GST_PAD_PROBE_REMOVE;
      },
      nullptr, nullptr);
  gst_object_unref(pad);
  gst_object_unref(silence);
  ASSERT_TRUE(mix->play());
  // 1.5 s of mix at 16 kHz on the tap.
  EXPECT_TRUE(waitFor([&] { return count.samples > 24000; }, 10000)) << count.samples << " samples";

  GstElement* input = addToneInput(*mix);
  GstPad* ghost = ghostOf(input);
  GstPad* mixerPad = mix->connect(ghost);
  ASSERT_TRUE(mixerPad);
  gst_element_sync_state_with_parent(input);
  EXPECT_TRUE(waitFor([&] { return count.loud > 20; }, 10000)) << "the tone never reached the tap";

  returnsWithin(5000, [&] {
    mix->disconnect(ghost, mixerPad);
    gst_element_set_state(input, GST_STATE_NULL);
  }, "taking the input out");
  gst_bin_remove(GST_BIN(mix->pipeline()), input);
  gst_object_unref(ghost);
  const int loud = count.loud;
  const qint64 before = count.samples;
  EXPECT_TRUE(waitFor([&] { return count.samples > before + 8000; }, 5000)) << "the mix stopped with its input";
  EXPECT_LE(count.loud, loud + 20) << "the tone went on after its input left";
  returnsWithin(5000, [&] { mix->stop(); }, "stopping the mix");
}

// The mix's thread has stopped (its output unlinked: the mixer's task pauses, as after an EOS):
// an input whose streaming thread waits in the mixer still leaves, and its bin goes to NULL.
TEST(PlaybackMix, InputLeavesWhileTheMixIsStopped) {
  TapCount count;
  auto mix = makeMix(count);
  ASSERT_TRUE(mix->play());
  ASSERT_TRUE(waitFor([&] { return count.samples > 1600; }, 10000));
  GstElement* mixer = gst_bin_get_by_name(GST_BIN(mix->pipeline()), "playmix");
  GstPad* mixerSrc = gst_element_get_static_pad(mixer, "src");
  GstPad* next = gst_pad_get_peer(mixerSrc);
  ASSERT_TRUE(gst_pad_unlink(mixerSrc, next));
  qint64 last = -1;
  ASSERT_TRUE(waitFor([&] {
    const qint64 now = count.samples;
    const bool still = now == last;
    last = now;
    return still;
  }, 10000));

  GstElement* input = addToneInput(*mix);
  // The input's first serialized query (allocation) waits for the mix's thread from here on.
  auto asked = std::make_shared<std::atomic<bool>>(false);
  GstElement* out = gst_bin_get_by_name(GST_BIN(input), "out");
  GstPad* outSrc = gst_element_get_static_pad(out, "src");
  gst_pad_add_probe(
      outSrc, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer ud) {
        if (GST_QUERY_IS_SERIALIZED(GST_PAD_PROBE_INFO_QUERY(info))) *static_cast<std::atomic<bool>*>(ud) = true;
        return GST_PAD_PROBE_OK;
      },
      asked.get(), nullptr);
  GstPad* ghost = ghostOf(input);
  GstPad* mixerPad = mix->connect(ghost);
  ASSERT_TRUE(mixerPad);
  gst_element_sync_state_with_parent(input);
  ASSERT_TRUE(waitFor([&] { return asked->load(); }, 10000));
  waitFor([] { return false; }, 200);  // into the mixer's wait

  returnsWithin(5000, [&] {
    mix->disconnect(ghost, mixerPad);
    gst_element_set_state(input, GST_STATE_NULL);
  }, "taking the input out of a stopped mix");
  gst_bin_remove(GST_BIN(mix->pipeline()), input);
  gst_object_unref(outSrc);
  gst_object_unref(out);
  gst_object_unref(ghost);
  gst_pad_link(mixerSrc, next);
  gst_object_unref(next);
  gst_object_unref(mixerSrc);
  gst_object_unref(mixer);
  returnsWithin(5000, [&] { mix->stop(); }, "stopping the mix");
}

// A remote stream comes as late as its jitter buffer holds it (here 300 ms behind its timestamps)
// while its latency is not known to the mix yet (its answer says none): the mix waits for it
// rather than dropping it as late.
TEST(PlaybackMix, RemoteStreamHeldByItsJitterBufferIsMixedIn) {
  TapCount count;
  auto mix = makeMix(count);
  ASSERT_TRUE(mix->play());
  ASSERT_TRUE(waitFor([&] { return count.samples > 1600; }, 10000));
  GError* err = nullptr;
  GstElement* input = gst_parse_bin_from_description(
      QStringLiteral("audiotestsrc is-live=true freq=440 volume=0.5 samplesperbuffer=960 ! %1 ! "
                     "queue min-threshold-time=300000000 max-size-time=2000000000 max-size-buffers=0 max-size-bytes=0")
          .arg(kRawAudio48k)
          .toUtf8()
          .constData(),
      TRUE, &err);
  ASSERT_TRUE(input) << (err ? err->message : "");
  gst_bin_add(GST_BIN(mix->pipeline()), input);
  GstPad* ghost = ghostOf(input);
  gst_pad_add_probe(
      ghost, GST_PAD_PROBE_TYPE_QUERY_UPSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer) {
        GstQuery* q = GST_PAD_PROBE_INFO_QUERY(info);
        if (GST_QUERY_TYPE(q) != GST_QUERY_LATENCY) return GST_PAD_PROBE_OK;
        gst_query_set_latency(q, TRUE, 0, GST_CLOCK_TIME_NONE);
        return GST_PAD_PROBE_HANDLED;
      },
      nullptr, nullptr);
  GstPad* mixerPad = mix->connect(ghost);
  ASSERT_TRUE(mixerPad);
  gst_element_sync_state_with_parent(input);
  mix->recalculateLatency();
  EXPECT_TRUE(waitFor([&] { return count.loud > 50; }, 10000)) << "the late stream was dropped: " << count.loud.load();
  returnsWithin(5000, [&] {
    mix->disconnect(ghost, mixerPad);
    gst_element_set_state(input, GST_STATE_NULL);
  }, "taking the input out");
  gst_bin_remove(GST_BIN(mix->pipeline()), input);
  gst_object_unref(ghost);
  returnsWithin(5000, [&] { mix->stop(); }, "stopping the mix");
}

// The mix comes late now and then: waiting for a late input within its latency, or its thread not
// run on a busy machine, it gives nothing for a while and then what it owes at once. The speaker,
// chosen while the mix runs as a user does, holds enough to play on through the longest such wait
// (400 ms, the mix's latency and a remote stream's, every 600 ms): its monitor holds the tone.
TEST(PlaybackMix, SpeakerPlaysOnWhileTheMixIsLate) {
  PulseAudioServer pulse;
  pulse.setSampleRate(48000);
  pulse.addSink("speaker");
  QString error;
  ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
  ensureGst();
  TapCount count;
  auto mix = makeMix(count);
  GstElement* mixer = gst_bin_get_by_name(GST_BIN(mix->pipeline()), "playmix");
  GstPad* mixOut = gst_element_get_static_pad(mixer, "src");
  // Once the speaker has played a second (its start fills the sound server out of the lead), every
  // 30th buffer (20 ms each) waits 400 ms.
  static std::atomic<int> buffers{0};
  static std::atomic<bool> holding{false};
  buffers = 0;
  holding = false;
  gst_pad_add_probe(
      mixOut, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer) {
        if (holding && ++buffers % 30 == 0) g_usleep(400000);
        return GST_PAD_PROBE_OK;
      },
      nullptr, nullptr);
  gst_object_unref(mixOut);
  gst_object_unref(mixer);
  auto rec = pulse.record("speaker.monitor", 48000);
  ASSERT_TRUE(mix->play());
  GstElement* input = addToneInput(*mix);
  GstPad* ghost = ghostOf(input);
  GstPad* mixerPad = mix->connect(ghost);
  ASSERT_TRUE(mixerPad);
  gst_element_sync_state_with_parent(input);
  ASSERT_TRUE(waitFor([&] { return count.loud > 10; }, 10000));
  GstElement* speaker = gst_element_factory_make("pulsesink", nullptr);
  ASSERT_TRUE(speaker);
  g_object_set(speaker, "device", "speaker", nullptr);
  mix->swapSpeaker(speaker);

  ASSERT_TRUE(waitFor([&] { return toneTrack(rec->take(), 48000, 440).firstSound() >= 0; }, 15000));
  waitFor([] { return false; }, 1000);
  holding = true;
  const qint64 from = rec->take().size();
  ASSERT_TRUE(rec->waitBytes(from + 6 * 48000 * 2, 20000));
  rec->stop();
  const ToneTrack track = toneTrack(rec->take(), 48000, 440);
  std::cerr << "tone " << track.shareAfterFirstSound() * 100 << " % over " << buffers << " buffers of the mix: "
            << track.runs().toStdString() << "\n";
  EXPECT_GE(buffers, 250);
  // A frame or two at the edge of a 10 ms frame is the measure's; a speaker run dry is longer.
  EXPECT_LE(track.longestGapMs(), 20) << track.runs().toStdString();

  mix->disconnect(ghost, mixerPad);
  gst_element_set_state(input, GST_STATE_NULL);
  gst_bin_remove(GST_BIN(mix->pipeline()), input);
  gst_object_unref(ghost);
  mix->stop();
}

// A part of the mix stops for good (here a blocking probe never removed, as a stuck streaming
// thread would): the stall is logged once with where it stands, and again when it flows.
TEST(PlaybackMix, StallIsLoggedWithWhereTheMixStands) {
  struct Case {
    const char* element;  // whose src pad is blocked
    const char* line;     // what is logged
    const char* where;    // and where it stands
  };
  for (const Case& c : {Case{"playmix", "playback mix gave nothing for", "mixer task running, out blocked"},
                        Case{"tapq", "playback tap gave nothing for", "tapq "}}) {
    SCOPED_TRACE(c.element);
    TapCount count;
    QStringList log;
    std::mutex logMutex;
    auto lines = [&] {
      std::lock_guard<std::mutex> l(logMutex);
      return log;
    };
    auto mix = makeMix(count, &log, &logMutex);
    ASSERT_TRUE(mix->play());
    ASSERT_TRUE(waitFor([&] { return count.samples > 1600; }, 10000));
    GstElement* e = gst_bin_get_by_name(GST_BIN(mix->pipeline()), c.element);
    GstPad* src = gst_element_get_static_pad(e, "src");
    const gulong block = gst_pad_add_probe(
        src, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; },
        nullptr, nullptr);
    ASSERT_TRUE(waitFor([&] {
      mix->checkFlow();
      return lines().join('\n').contains(c.line);
    }, 15000)) << lines().join('\n').toStdString();
    const QString stall = lines().filter(c.line).join('\n');
    std::cerr << stall.toStdString() << "\n";
    EXPECT_TRUE(stall.contains(c.where)) << stall.toStdString();
    EXPECT_EQ(lines().filter(c.line).size(), 1) << "logged once per stall";
    // Flowing again.
    gst_pad_remove_probe(src, block);
    const qint64 before = count.samples;
    ASSERT_TRUE(waitFor([&] { return count.samples > before + 1600; }, 10000));
    ASSERT_TRUE(waitFor([&] {
      mix->checkFlow();
      return !lines().filter("flowing again").isEmpty();
    }, 5000)) << lines().join('\n').toStdString();
    gst_object_unref(src);
    gst_object_unref(e);
    returnsWithin(5000, [&] { mix->stop(); }, "stopping the mix");
  }
}
