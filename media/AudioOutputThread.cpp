#include "AudioOutputThread.h"

#include <QAudioOutput>
#include <QDebug>

#include "MediaDevice.h"
#include "TSpdlog.h"

AudioOutputThread::AudioOutputThread(const QAudioDeviceInfo& device, const QAudioFormat& format, QObject* parent)
    : QObject(parent), mFormat(format), mDevice(device) {}

AudioOutputThread::~AudioOutputThread() {
  if (mOutput) mOutput->stop();
}

void AudioOutputThread::run() {
  if (!mSource || mOutput) return;
  // Opening a speaker that is gone would hold this thread for ever in the sound system.
  if (!MediaDevice::isPresent(mDevice, MediaDevice::OutputDevice)) {
    TSpdlog::getInstance()->avError(QStringLiteral("speaker gone: ") + mDevice.deviceName());
    return;
  }
  mOutput = new QAudioOutput(mDevice, mFormat, this);
  connect(mOutput, &QAudioOutput::stateChanged, this, &AudioOutputThread::onStateChanged);
  mOutput->start(mSource);
}

void AudioOutputThread::stop() {
  if (mOutput) mOutput->stop();
}

void AudioOutputThread::pause(bool pause) {
  if (!mOutput) return;
  if (pause)
    mOutput->suspend();
  else
    mOutput->resume();
}

void AudioOutputThread::onStateChanged(QAudio::State state) {
  switch (state) {
    case QAudio::ActiveState:
      qDebug() << "output active";
      break;
    case QAudio::SuspendedState:
      qDebug() << "output suspend";
      break;
    case QAudio::StoppedState:
      qDebug() << "output stop";
      break;
    case QAudio::IdleState:
      qDebug() << "output idle";
      // The source ran dry for good: the playback is over. A source that is only late (its
      // decoder starved on a busy machine) plays on when it catches up.
      if (!mSource || mSource->atEnd()) mOutput->stop();
      break;
    case QAudio::InterruptedState:
      break;
  }
}
