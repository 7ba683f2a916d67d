#include "BCDevice.h"

#include <memory>

#include <QAudioInput>
#include <QAudioOutput>
#include <QCamera>
#include <QCameraViewfinderSettings>
#include <QDebug>
#include <QDeadlineTimer>
#include <QMap>
#include <QThread>
#include <QTimer>

extern "C" {
#include <libavutil/frame.h>
}

#include "AudioOutputThread.h"
#include "FormatConvert.h"
#include "GenerateImage.h"
#include "KVRConfig.h"
#include "LoopBuffer.h"
#include "MediaDevice.h"
#include "Mp3Decode.h"
#include "TSpdlog.h"
#include "VideoSurface.h"

namespace {
constexpr int kMicBufferBytes = 1048576;
const QString kOuter = QStringLiteral("外接");
const QString kInner = QStringLiteral("内装");

TSpdlog* appLog() { return TSpdlog::getInstance(); }

void logInputState(QAudio::State state) {
  switch (state) {
    case QAudio::ActiveState: qDebug() << "input active"; break;
    case QAudio::SuspendedState: qDebug() << "input suspend"; break;
    case QAudio::StoppedState: qDebug() << "input stop"; break;
    case QAudio::IdleState: qDebug() << "input idle"; break;
    default: break;
  }
}

void logOutputState(QAudio::State state) {
  switch (state) {
    case QAudio::ActiveState: qDebug() << "output active"; break;
    case QAudio::SuspendedState: qDebug() << "output suspend"; break;
    case QAudio::StoppedState: qDebug() << "output stop"; break;
    case QAudio::IdleState: qDebug() << "output idle"; break;
    default: break;
  }
}

// The settings keys of one audio direction.
struct AudioKeys {
  int (KVRConfig::*index)();
  QString (KVRConfig::*name)();
  void (KVRConfig::*setIndex)(int);
  void (KVRConfig::*setName)(QString);
  void (KVRConfig::*setId)(QString);
};
const AudioKeys kMicKeys{&KVRConfig::getMicIndex, &KVRConfig::getMicName, &KVRConfig::setMicIndex,
                         &KVRConfig::setMicName, &KVRConfig::setMicId};
const AudioKeys kSpeakerKeys{&KVRConfig::getSpeakerIndex, &KVRConfig::getSpeakerName, &KVRConfig::setSpeakerIndex,
                             &KVRConfig::setSpeakerName, &KVRConfig::setSpeakerId};

// Builds one audio list (names returned, devices and ids filled), reconciling the stored choice.
QStringList buildAudioList(const QList<QAudioDeviceInfo>& available, MediaDevice::MediaDeviceType type,
                           bool alternates, const char* detectLine, const AudioKeys& keys,
                           QList<QAudioDeviceInfo>& devices, QStringList& ids) {
  devices.clear();
  ids.clear();
  QStringList result;
  QMap<QString, QString> altToName;
  QMap<QString, QString> nameToAlt;
  for (const QAudioDeviceInfo& device : available) {
    devices << device;
    const QString name = device.deviceName();
    if (alternates) {
      QString alt;
      if (name.contains(kOuter))
        alt = QString(name).replace(kOuter, kInner);
      else if (name.contains(kInner))
        alt = QString(name).replace(kInner, kOuter);
      if (!alt.isEmpty()) {
        altToName.insert(alt, name);
        nameToAlt.insert(name, alt);
      }
    }
    result << name;
    appLog()->avInfo(QString::fromUtf8(detectLine).arg(name));
  }

  KVRConfig* config = KVRConfig::getInstance();
  const int stored = (config->*keys.index)();
  if (stored != -1) {
    const QString storedName = (config->*keys.name)();
    bool clear = true;
    if (stored >= 0 && stored < result.size()) {
      if (result[stored] == storedName) {
        clear = false;
      } else {
        if (altToName.contains(storedName)) {
          const int at = result.indexOf(altToName.value(storedName));
          if (at >= 0) result[at] = storedName;
        }
        const int j = result.indexOf(storedName);
        if (j >= 0) {
          result.swapItemsAt(j, stored);
          devices.swapItemsAt(j, stored);
          clear = false;
        }
      }
    }
    if (clear) {
      (config->*keys.setIndex)(-1);
      (config->*keys.setName)(QString());
      (config->*keys.setId)(QString());
    }
  }

  const QPair<QStringList, QStringList> system = MediaDevice::getDeviceList(type);
  QStringList systemNames = system.first;
  QStringList systemIds = system.second;
  for (int i = 0; i < result.size();) {
    const QString name = result[i];
    int k = BCDevice::containsOf(systemNames, name);
    if (nameToAlt.contains(name)) {
      const int altAt = BCDevice::containsOf(systemNames, nameToAlt.value(name));
      if (altAt >= 0) {
        result[i] = nameToAlt.value(name);
        k = altAt;
      }
    }
    if (k == -1) {
      appLog()->avError(QStringLiteral("not this device (qt name):") + name);
      result.removeAt(i);
      devices.removeAt(i);
      continue;
    }
    ids << systemIds[k];
    systemNames.removeAt(k);
    systemIds.removeAt(k);
    ++i;
  }
  return result;
}

QAudioFormat pcmFormat(int rate, int channels, int bits) {
  QAudioFormat format;
  format.setSampleRate(rate);
  format.setChannelCount(channels);
  format.setSampleSize(bits);
  format.setCodec(QStringLiteral("audio/pcm"));
  return format;
}
}  // namespace

QString joinWithSpace(const QString& a, const QString& b) { return a + QLatin1Char(' ') + b; }
QString joinWithSpace(const char* a, const QString& b) { return joinWithSpace(QString::fromUtf8(a), b); }

QString createString(const QStringList& list) { return list.join(QString()); }

QString createString(const QMap<QString, QVariant>& map) {
  QString text = QStringLiteral(" QMap(");
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    QString value;
    QDebug(&value) << it.value();
    text += QStringLiteral("(") + joinWithSpace(QString(), it.key()) + QStringLiteral(",") + value +
            QStringLiteral(")");
  }
  return text + QStringLiteral(")");
}

BCDevice* BCDevice::getInstance() {
  static BCDevice* instance = new BCDevice();  // lives until the process ends
  return instance;
}

BCDevice::BCDevice() {
  mMicBuffer = new LoopBuffer(kMicBufferBytes, false);
  mMicBuffer->setParent(this);
  mMicBuffer->setWriteMode(LoopBuffer::Overwrite);
  mMicBuffer->open(QIODevice::ReadWrite);
  mMicBuffer->setAudioParam(16, 2);
  // Once, here: a connection made at every microphone start would multiply the levels.
  connect(mMicBuffer, &LoopBuffer::volume, this, &BCDevice::micWaveStrength, Qt::DirectConnection);
  mSurface = new VideoSurface();
  mGenerate = new GenerateImage();
  connect(mSurface, &VideoSurface::generateFrame, this, &BCDevice::routeFrame, Qt::DirectConnection);
  mGpuRendering = KVRConfig::getInstance()->getQMLRender() != QLatin1String("SOFT");
}

// The platform's device set rather than every back-end's list (see MediaDevice).
QList<QAudioDeviceInfo> BCDevice::getAvailableInputDevice() {
  return MediaDevice::availableDevices(MediaDevice::InputDevice);
}

QList<QAudioDeviceInfo> BCDevice::getAvailableOutputDevice() {
  return MediaDevice::availableDevices(MediaDevice::OutputDevice);
}

int BCDevice::containsOf(const QStringList& list, const QString& text) {
  for (int i = 0; i < list.size(); ++i)
    if (list[i].contains(text, Qt::CaseSensitive)) return i;
  return -1;
}

qlonglong BCDevice::currentThreadId() const {
  return static_cast<qlonglong>(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

QStringList BCDevice::getMicrophones() {
  mMicNames = buildAudioList(getAvailableInputDevice(), MediaDevice::InputDevice, true, "detect mic ?? \tdevice:%1",
                             kMicKeys, mMicDevices, mMicIds);
  return mMicNames;
}

QStringList BCDevice::getLoudspeakers() {
  mSpeakerNames = buildAudioList(getAvailableOutputDevice(), MediaDevice::OutputDevice, false,
                                 "detect speaker ?? \tdevice:%1", kSpeakerKeys, mSpeakerDevices, mSpeakerIds);
  return mSpeakerNames;
}

QStringList BCDevice::getCameras() {
  mCameraIds.clear();
  mCameraInfos = QCameraInfo::availableCameras();
  QStringList result;
  for (const QCameraInfo& info : mCameraInfos) {
    result << info.description();
    mCameraIds << info.deviceName();
  }
  KVRConfig* config = KVRConfig::getInstance();
  const int stored = config->getCameraIndex();
  if (stored != -1) {
    const QString storedId = config->getCameraId();
    if (mCameraInfos.isEmpty()) {
      config->setCameraIndex(-1);
      config->setCameraName(QString());
      config->setCameraId(QString());
    } else if (mCameraIds.contains(storedId)) {
      const int j = mCameraIds.indexOf(storedId);
      // A stored index outside the list cannot be swapped with; the next choice fixes it.
      if (stored >= 0 && stored < mCameraIds.size() && mCameraIds[stored] != storedId) {
        result.swapItemsAt(j, stored);
        mCameraInfos.swapItemsAt(j, stored);
        mCameraIds.swapItemsAt(j, stored);
      }
    } else {
      config->setCameraIndex(0);
      config->setCameraName(result[0]);
      config->setCameraId(mCameraIds[0]);
    }
  }
  mCameraNames = result;
  return result;
}

void BCDevice::updateDevice() {
  getCameras();
  getMicrophones();
  getLoudspeakers();
}

bool BCDevice::setDefaultCameraDevice() {
  updateDevice();
  KVRConfig* config = KVRConfig::getInstance();
  const QCameraInfo camera = QCameraInfo::defaultCamera();
  if (camera.isNull()) {
    qDebug() << "warning: camera list is null";
  } else {
    const QString deviceName = camera.deviceName();
    const QString key = deviceName.endsWith(QLatin1String("yyanchorvcam")) ||
                                deviceName.endsWith(QLatin1String("6RoomsCamV10"))
                            ? camera.description()
                            : deviceName;
    for (int k = 0; k < mCameraIds.size(); ++k) {
      if (key.contains(mCameraIds[k])) {
        config->setCameraId(mCameraIds[k]);
        config->setCameraIndex(k);
        config->setCameraName(camera.description());
        return true;
      }
    }
    qDebug() << "opps camera";
  }
  config->setCameraId(QString());
  config->setCameraIndex(-1);
  config->setCameraName(QString());
  return false;
}

bool BCDevice::setDefaultMicDevice() {
  updateDevice();
  KVRConfig* config = KVRConfig::getInstance();
  const QList<QAudioDeviceInfo> devices = getAvailableInputDevice();
  if (devices.isEmpty()) {
    qDebug() << "warning: mic list is null";
  } else {
    const QString name = devices.first().deviceName();
    for (int k = 0; k < mMicNames.size(); ++k) {
      if (name.contains(mMicNames[k])) {
        config->setMicId(mMicIds[k]);
        config->setMicIndex(k);
        config->setMicName(name);
        return true;
      }
    }
    qDebug() << "opps mic";
  }
  config->setMicId(QString());
  config->setMicIndex(-1);
  config->setMicName(QString());
  return false;
}

bool BCDevice::setDefaultSpeakerDevice() {
  updateDevice();
  KVRConfig* config = KVRConfig::getInstance();
  const QList<QAudioDeviceInfo> devices = getAvailableOutputDevice();
  if (devices.isEmpty()) {
    qDebug() << "warning: speaker list is null";
  } else {
    const QString name = devices.first().deviceName();
    for (int k = 0; k < mSpeakerNames.size(); ++k) {
      if (name.contains(mSpeakerNames[k])) {
        config->setSpeakerId(mSpeakerIds[k]);
        config->setSpeakerIndex(k);
        config->setSpeakerName(name);
        return true;
      }
    }
    qDebug() << "opps speaker";
  }
  config->setSpeakerId(QString());
  config->setSpeakerIndex(-1);
  config->setSpeakerName(QString());
  return false;
}

quint8 BCDevice::resetDefaultDevice() {
  updateDevice();
  quint8 failed = 0;
  if (!setDefaultCameraDevice()) failed |= 4;
  if (!setDefaultMicDevice()) failed |= 2;
  if (!setDefaultSpeakerDevice()) failed |= 1;
  return failed;
}

void BCDevice::releaseCamera() {
  if (!mCamera) return;
  mCamera->stop();
  mCamera->deleteLater();
  mCamera = nullptr;
}

bool BCDevice::supportResolution(QString uuid, int width, int height, int fps) {
  Q_UNUSED(fps);
  if (mCameraInfos.isEmpty()) mCameraInfos = QCameraInfo::availableCameras();
  const QCameraInfo* found = nullptr;
  for (const QCameraInfo& info : mCameraInfos)
    if (info.deviceName() == uuid) {
      found = &info;
      break;
    }
  if (!found) return true;
  releaseCamera();
  mCamera = new QCamera(*found);
  mCamera->start();
  mCamera->supportedViewfinderResolutions();
  QCameraViewfinderSettings settings;
  settings.setResolution(width, height);
  mCamera->setViewfinderSettings(settings);
  releaseCamera();
  return true;
}

bool BCDevice::startCamera(int index) {
  if (mCameraInfos.isEmpty() || index < 0 || index >= mCameraInfos.size()) return false;
  mCameraIndex = index;
  const QCameraInfo& info = mCameraInfos[index];
  appLog()->avInfo(QStringLiteral("camera open ") + QString::number(index) + info.deviceName() +
                QStringLiteral(" Name:") + info.description());
  releaseCamera();
  mCamera = new QCamera(info);
  mSurface->setSource(mCamera);
  mCamera->start();
  return true;
}

void BCDevice::routeFrame(const QVideoFrame& presented) {
  QVideoFrame frame(presented);
  if (frame.isMapped()) return;
  if (!mGenerate) return;
  if (!mGpuRendering) {
    QImage image = frame.image();
    mGenerate->renderVideo(&image);
  } else if (frame.pixelFormat() == QVideoFrame::Format_YUV420P) {
    mGenerate->renderVideo(&frame);
  } else {
    if (!frame.map(QAbstractVideoBuffer::ReadOnly)) return;
    AVFrame* converted = FormatConvert::convertToFrame(frame, QVideoFrame::Format_YUV420P);
    // Unmapped at once: the camera reuses its buffers.
    frame.unmap();
    if (converted) {
      mGenerate->renderVideo(converted);
      av_frame_free(&converted);
    }
  }
}

bool BCDevice::startMicrophone(int index) {
  if (mMicDevices.isEmpty() || index < 0 || index >= mMicDevices.size()) return false;
  mMicIndex = index;
  if (mAudioInput) {
    mAudioInput->stop();
    mAudioInput->deleteLater();
    mAudioInput = nullptr;
  }
  const QAudioDeviceInfo& device = mMicDevices[index];
  appLog()->avInfo(QStringLiteral("micphone begin") + QString::number(index) + device.deviceName());
  QAudioFormat format = pcmFormat(mSampleRate, mChannels, mSampleBits);
  format.setByteOrder(QAudioFormat::LittleEndian);
  format.setSampleType(QAudioFormat::SignedInt);
  if (!device.isFormatSupported(format)) {
    qWarning() << "Default format not supported - trying to use nearest";
    format = device.nearestFormat(format);
  }
  mAudioInput = new QAudioInput(device, format);
  connect(mAudioInput, &QAudioInput::stateChanged, this, &logInputState);
  mMicBuffer->clear();
  mAudioInput->start(mMicBuffer);
  return true;
}

bool BCDevice::startLoudspeaker(int index) {
  if (mSpeakerDevices.isEmpty() || index < 0 || index >= mSpeakerDevices.size()) return false;
  mSpeakerIndex = index;
  if (mAudioOutput) {
    mAudioOutput->stop();
    mAudioOutput->deleteLater();
    mAudioOutput = nullptr;
  }
  const QAudioDeviceInfo& device = mSpeakerDevices[index];
  QAudioFormat format = pcmFormat(mSampleRate, mChannels, mSampleBits);
  if (!device.isFormatSupported(format)) {
    qWarning() << "trying to use nearest";
    format = device.nearestFormat(format);
  }
  mAudioOutput = new QAudioOutput(device, format);
  connect(mAudioOutput, &QAudioOutput::stateChanged, this, &logOutputState);
  mAudioOutput->start(mMicBuffer);
  return true;
}

bool BCDevice::stopCamera() {
  mCameraIndex = -1;
  if (mCamera) mCamera->stop();
  return true;
}

bool BCDevice::stopMicrophone() {
  mMicIndex = -1;
  if (mAudioInput) mAudioInput->stop();
  return true;
}

bool BCDevice::stopLoudspeaker() {
  mSpeakerIndex = -1;
  if (mAudioOutput) mAudioOutput->stop();
  return true;
}

bool BCDevice::stopAll() {
  stopCamera();
  stopLoudspeaker();
  stopMicrophone();
  stopMp3();
  return true;
}

bool BCDevice::playMp3(QString file, int speakerIndex) {
  if (mMp3Playing) return false;
  mMp3Playing = true;

  auto* decoder = new Mp3Decode(file);
  if (!mMp3Buffer) {
    mMp3Buffer = new LoopBuffer(LoopBuffer::getAudioSuggestSize(48000, 2, 16), true);
    mMp3Buffer->open(QIODevice::ReadWrite);
    mMp3Buffer->setWriteMode(LoopBuffer::RefuseOverFree);
  }
  decoder->setParam(48000, mMp3Buffer);
  mSampleRate = 48000;
  mChannels = 2;
  mSampleBits = 16;

  mDecoderThread = new QThread();
  decoder->moveToThread(mDecoderThread);
  connect(this, &BCDevice::sgStopMp3, decoder, &Mp3Decode::stop);
  connect(mDecoderThread, &QThread::finished, decoder, &QObject::deleteLater);
  mDecoderThread->start(QThread::InheritPriority);
  QTimer::singleShot(0, decoder, &Mp3Decode::run);

  if (mSpeakerDevices.isEmpty() || speakerIndex < 0 || speakerIndex >= mSpeakerDevices.size()) return false;

  const QAudioDeviceInfo& device = mSpeakerDevices[speakerIndex];
  qDebug() << "playMp3" << speakerIndex << device.deviceName();
  QAudioFormat format = pcmFormat(48000, 2, 16);
  format.setByteOrder(QAudioFormat::LittleEndian);
  format.setSampleType(QAudioFormat::SignedInt);
  if (!device.isFormatSupported(format)) {
    qWarning() << "Default format not supported - trying to use nearest";
    format = device.nearestFormat(format);
  }
  auto* player = new AudioOutputThread(device, format);
  player->setBuffer(mMp3Buffer);
  mPlayerThread = new QThread();
  player->moveToThread(mPlayerThread);
  connect(this, &BCDevice::sgStopMp3, player, &AudioOutputThread::stop, Qt::QueuedConnection);
  connect(mPlayerThread, &QThread::finished, player, &QObject::deleteLater);
  mPlayerThread->start(QThread::InheritPriority);
  QTimer::singleShot(0, player, &AudioOutputThread::run);
  return true;
}

bool BCDevice::stopMp3() {
  emit sgStopMp3();
  if (!mMp3Playing) return true;
  // Bounded: a player stuck in the sound system must not hang the window. Whatever does not
  // end in time is given up and cleans up after itself when it finally ends.
  const QDeadlineTimer deadline(kMp3StopWaitMs);
  QList<QThread*> stuck;
  for (QThread** slot : {&mPlayerThread, &mDecoderThread}) {
    QThread* thread = *slot;
    *slot = nullptr;
    if (!thread) continue;
    thread->quit();
    if (thread->wait(deadline)) {
      thread->deleteLater();
    } else {
      appLog()->avError(QStringLiteral("mp3 playback thread did not stop in time, abandoned"));
      stuck << thread;
    }
  }
  LoopBuffer* buffer = mMp3Buffer;
  mMp3Buffer = nullptr;
  if (stuck.isEmpty()) {
    if (buffer) {
      buffer->clear();
      buffer->deleteLater();
    }
  } else {
    // The stuck threads may still use the buffer: it goes with the last of them.
    auto left = std::make_shared<int>(stuck.size());
    for (QThread* thread : stuck) {
      auto handled = std::make_shared<bool>(false);
      auto done = [thread, buffer, left, handled] {
        if (*handled) return;
        *handled = true;
        thread->deleteLater();
        if (--*left == 0 && buffer) buffer->deleteLater();
      };
      connect(thread, &QThread::finished, this, done, Qt::QueuedConnection);
      if (thread->isFinished()) QMetaObject::invokeMethod(this, done, Qt::QueuedConnection);
    }
  }
  mMp3Playing = false;
  return true;
}

void BCDevice::setAudioParam(int sampleRate, int channels, int sampleBites) {
  mSampleRate = sampleRate;
  mChannels = channels;
  mSampleBits = sampleBites;
}

void BCDevice::dumpInfo() {
  for (const QAudioDeviceInfo& device : getAvailableInputDevice())
    qDebug() << "input" << device.deviceName() << device.supportedCodecs() << device.supportedChannelCounts()
             << device.supportedSampleRates() << device.supportedSampleSizes();
  for (const QAudioDeviceInfo& device : getAvailableOutputDevice())
    qDebug() << "output" << device.deviceName() << device.supportedCodecs() << device.supportedChannelCounts()
             << device.supportedSampleRates() << device.supportedSampleSizes();
}
