/*
 * Copies raw PCM into records that own their data, and passes each converted record to the
 * receiver set for its direction.
 */
#include "AudioHandOff.h"

#include <cstdlib>
#include <cstring>

#include "AVAudioConvert.h"
#include "AudioConvert.h"

KVRFramePtr makePcmRecord(const void* data, int bytes, int sampleRate, int channels) {
  if (!data || bytes <= 0 || channels <= 0 || sampleRate <= 0) return nullptr;
  // Two bytes per sample: 1920 bytes of stereo give 1920 / 2 / 2 = 480 samples per channel. Less
  // than one full sample yields 0 and no record.
  const int samples = bytes / 2 / channels;
  if (samples <= 0) return nullptr;
  KVRFramePtr record(kvrFrameAlloc());
  if (!record) return nullptr;
  record->data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
  if (!record->data) return nullptr;
  std::memcpy(record->data, data, static_cast<size_t>(bytes));
  record->sampleRate = sampleRate;
  record->channels = channels;
  record->samplesPerChannel = samples;
  record->dataLength = bytes;
  return record;
}

AudioHandOff::AudioHandOff() = default;

AudioHandOff::~AudioHandOff() { delete m_converter; }

bool AudioHandOff::deliver(AudioConvert& convert, KVRFramePtr record) {
  // Loaded once, so the receiver checked is the one called even if it changes meanwhile.
  const AudioReceiver receiver = m_receiver.load();
  if (!record || !receiver) return false;
  AVFrame* frame = convert.createFrame(&m_converter, record.get());
  record.reset();
  if (!frame) return false;
  receiver(QSharedPointer<AVFrameWrapper>::create(frame));
  return true;
}
