#pragma once

#include <atomic>
#include <memory>

#include <QSharedPointer>

#include "AVFrameWrapper.h"
#include "KVRFrame.h"

class AVAudioConvert;
class AudioConvert;

// Owner of a KVRFrame record and the copies it holds.
struct KVRFrameFree {
  void operator()(KVRFrame* f) const { kvrFrameFree(f); }
};
using KVRFramePtr = std::unique_ptr<KVRFrame, KVRFrameFree>;

// A record holding a copy of interleaved s16 PCM; null for an empty or odd-sized chunk.
KVRFramePtr makePcmRecord(const void* data, int bytes, int sampleRate, int channels);

// The receiver of the recorder's frames (AudioDataDispatcherController::SendMicData and
// SendSpeakerData).
using AudioReceiver = void (*)(QSharedPointer<AVFrameWrapper>);

// One direction (microphone or playback) of a provider's audio: its receiver and its
// resampler. deliver() runs on the one kit thread of that direction; the receiver may be set
// from the main thread meanwhile.
class AudioHandOff {
 public:
  AudioHandOff();
  ~AudioHandOff();
  AudioHandOff(const AudioHandOff&) = delete;
  AudioHandOff& operator=(const AudioHandOff&) = delete;

  void setReceiver(AudioReceiver receiver) { m_receiver.store(receiver); }
  AudioReceiver receiver() const { return m_receiver.load(); }

  // Converts the record to 16 kHz mono and hands it to the receiver, synchronously. The record
  // is freed whatever happens. False when nothing was handed on.
  bool deliver(AudioConvert& convert, KVRFramePtr record);

 private:
  std::atomic<AudioReceiver> m_receiver{nullptr};
  AVAudioConvert* m_converter = nullptr;  // owned; made from the first chunk
};

// The state flags every provider keeps: written on the main thread, read on kit threads.
struct ProviderState {
  std::atomic<bool> initialised{false};
  std::atomic<bool> inRoom{false};
  std::atomic<bool> localAudioMuted{false};

  bool micOpen() const { return inRoom.load() && !localAudioMuted.load(); }
};
