/*
 * Lists cameras, microphones and speakers, matches the lists with the stored choices, opens and
 * closes the streams and plays MP3 files. Reading a list fills parallel lists of names, devices
 * and ids, and the start methods take an index into them, so the lists must be read first.
 * Microphone samples go into a loop buffer that the loudspeaker reads, and camera frames go
 * through the surface to the image generator. Opening, stopping and closing a microphone or
 * loudspeaker stream runs on a device thread with a time limit. MP3 playback has its own decoder
 * and player threads, which stopMp3 ends.
 */
#include "BCDevice.h"

#include <memory>

#include <QAudioInput>
#include <QAudioOutput>
#include <QCamera>
#include <QCameraViewfinderSettings>
#include <QDebug>
#include <QDeadlineTimer>
#include <QMap>
#include <QMutex>
#include <QThread>
#include <QTimer>

extern "C" {
#include <libavutil/frame.h>
}

#include "AudioOutputThread.h"
#include "CameraDevices.h"
#include "DeviceCallThread_p.h"
#include "FormatConvert.h"
#include "GenerateImage.h"
#include "KVRConfig.h"
#include "LoopBuffer.h"
#include "MediaDevice.h"
#include "Mp3Decode.h"
#include "TSpdlog.h"
#include "VideoSurface.h"

namespace {
// At 48000 Hz, stereo and 16 bits, which is 192000 bytes a second, this holds about 5.5 seconds.
constexpr int kMicBufferBytes = 1048576;
const QString kOuter = QStringLiteral("外接");
const QString kInner = QStringLiteral("内装");

TSpdlog* appLog() { return TSpdlog::getInstance(); }

// Connected without a receiver object, so it runs in whichever thread emits stateChanged.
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
  // Pointers to KVRConfig's getters and setters, so that buildAudioList can serve microphones and
  // speakers with the same code.
  int (KVRConfig::*index)();
  QString (KVRConfig::*name)();
  QString (KVRConfig::*id)();
  void (KVRConfig::*setIndex)(int);
  void (KVRConfig::*setName)(QString);
  void (KVRConfig::*setId)(QString);
};
const AudioKeys kMicKeys{&KVRConfig::getMicIndex, &KVRConfig::getMicName, &KVRConfig::getMicId,
                         &KVRConfig::setMicIndex, &KVRConfig::setMicName, &KVRConfig::setMicId};
const AudioKeys kSpeakerKeys{&KVRConfig::getSpeakerIndex, &KVRConfig::getSpeakerName, &KVRConfig::getSpeakerId,
                             &KVRConfig::setSpeakerIndex, &KVRConfig::setSpeakerName, &KVRConfig::setSpeakerId};

// The other form of a name that some devices change between plugs ("外接" and "内装").
QString alternateOf(const QString& name) {
  // Gives an empty string when the name contains neither word, which the caller takes as having no
  // alternate form.
  if (name.contains(kOuter)) return QString(name).replace(kOuter, kInner);
  if (name.contains(kInner)) return QString(name).replace(kInner, kOuter);
  return {};
}

// Builds one audio list (names returned, devices and ids filled), reconciling the stored choice.
// The names shown are the devices' descriptions, the ids the sound system's device names; a
// stored choice is found again by its id, or by its name (also in its alternate form).
QStringList buildAudioList(const QList<QAudioDeviceInfo>& available, MediaDevice::MediaDeviceType type,
                           bool alternates, const char* detectLine, const AudioKeys& keys,
                           QList<QAudioDeviceInfo>& devices, QStringList& ids) {
  // devices, ids and the returned names stay parallel: entry i of each belongs to the same device.
  // Any skip, swap or removal must therefore be made in all three.
  devices.clear();
  ids.clear();
  QStringList result;
  const QPair<QStringList, QStringList> system = MediaDevice::getDeviceList(type);
  QStringList systemNames = system.first;
  QStringList systemIds = system.second;
  for (const QAudioDeviceInfo& device : available) {
    const QString qtName = device.deviceName();
    appLog()->avInfo(QString::fromUtf8(detectLine).arg(qtName));
    const int k = systemIds.indexOf(qtName);
    // A device that the system's list does not know is left out of all three lists.
    if (k == -1) {
      appLog()->avError(QStringLiteral("not this device (qt name):") + qtName);
      continue;
    }
    devices << device;
    result << systemNames[k];
    ids << systemIds[k];
    // The matched entry is taken out of the working copies, so a second device with the same name
    // gets the next entry with that id, or is left out if there is none.
    systemNames.removeAt(k);
    systemIds.removeAt(k);
  }

  KVRConfig* config = KVRConfig::getInstance();
  const int stored = (config->*keys.index)();
  // An index of -1 means that no device is chosen, so there is nothing to reconcile.
  if (stored != -1) {
    const QString storedName = (config->*keys.name)();
    const QString storedId = (config->*keys.id)();
    const bool inList = stored >= 0 && stored < result.size();
    bool clear = !inList;
    // The stored index still fits if the name there is the stored one, or if a stored id exists
    // and matches. Otherwise the device has moved and is searched for.
    if (inList && result[stored] != storedName && (storedId.isEmpty() || ids[stored] != storedId)) {
      // The id is tried first, then the name, then the alternate name. An empty stored id is not
      // searched for.
      int j = storedId.isEmpty() ? -1 : ids.indexOf(storedId);
      if (j < 0) j = result.indexOf(storedName);
      if (j < 0 && alternates && !alternateOf(storedName).isEmpty()) {
        j = result.indexOf(alternateOf(storedName));
        // Shows the device under the stored name, so the stored choice matches the list again
        // without being rewritten.
        if (j >= 0) result[j] = storedName;
      }
      if (j >= 0) {
        // The list is bent to the stored index, not the index to the list. With stored index 2 and
        // the device now at 0, entries 0 and 2 change places and the stored 2 is right again.
        result.swapItemsAt(j, stored);
        devices.swapItemsAt(j, stored);
        ids.swapItemsAt(j, stored);
      } else {
        clear = true;
      }
    }
    // Reached when the stored index lies outside the list or the device was not found. The whole
    // choice is reset, so index, name and id never disagree.
    if (clear) {
      (config->*keys.setIndex)(-1);
      (config->*keys.setName)(QString());
      (config->*keys.setId)(QString());
    }
  }
  return result;
}

// Leaves byte order and sample type unset; startMicrophone and playMp3 add them to the result.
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
    // The temporary QDebug writes into value and is finished at the end of this statement, so the
    // text can be used in the next one.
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
  mDeviceCalls = new DeviceCallThread();  // lives until the process ends, like this object
  mSurface = new VideoSurface();
  mGenerate = new GenerateImage();
  // Direct, so routeFrame runs in the emitting thread and is done before the surface goes on.
  connect(mSurface, &VideoSurface::generateFrame, this, &BCDevice::routeFrame, Qt::DirectConnection);
  // Read once, at construction. "SOFT" selects the QImage path in routeFrame; other values select
  // the YUV path.
  mGpuRendering = KVRConfig::getInstance()->getQMLRender() != QLatin1String("SOFT");
}

// The platform's device set rather than every back-end's list (see MediaDevice).
QList<QAudioDeviceInfo> BCDevice::getAvailableInputDevice() {
  return MediaDevice::availableDevices(MediaDevice::InputDevice);
}

QList<QAudioDeviceInfo> BCDevice::getAvailableOutputDevice() {
  return MediaDevice::availableDevices(MediaDevice::OutputDevice);
}

// Finds the first entry that contains the text anywhere, not only one equal to it; -1 if there is
// none.
int BCDevice::containsOf(const QStringList& list, const QString& text) {
  for (int i = 0; i < list.size(); ++i)
    if (list[i].contains(text, Qt::CaseSensitive)) return i;
  return -1;
}

qlonglong BCDevice::currentThreadId() const {
  return static_cast<qlonglong>(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

QStringList BCDevice::getMicrophones() {
  // Microphones are also searched for under their alternate name; the loudspeaker list passes
  // false here.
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
  mCameraInfos.clear();
  QStringList result;
  // The one camera list, which the capture-rights check and the real-time engine read too.
  for (const kvr::os::CameraDevice& camera : kvr::os::usableCameras()) {
    const QCameraInfo info(camera.id.toUtf8());
    // A camera that Qt does not know is skipped before anything is added, which keeps the three
    // lists parallel.
    if (info.isNull()) continue;
    mCameraInfos << info;
    result << camera.name;
    mCameraIds << camera.id;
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
      // As with the audio lists, the chosen camera is moved to the stored index, so the stored
      // index stays right.
      const int j = mCameraIds.indexOf(storedId);
      // A stored index outside the list cannot be swapped with; the next choice fixes it.
      if (stored >= 0 && stored < mCameraIds.size() && mCameraIds[stored] != storedId) {
        result.swapItemsAt(j, stored);
        mCameraInfos.swapItemsAt(j, stored);
        mCameraIds.swapItemsAt(j, stored);
      }
    } else {
      // The chosen camera is gone but others exist, so the first one becomes the choice. An audio
      // choice that cannot be found is cleared instead.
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

// Stores Qt's default camera as the choice, or clears the choice and returns false when there is
// none or it is not in the list. The lists are refreshed first because the search runs over
// mCameraIds.
bool BCDevice::setDefaultCameraDevice() {
  updateDevice();
  KVRConfig* config = KVRConfig::getInstance();
  const QCameraInfo camera = QCameraInfo::defaultCamera();
  if (camera.isNull()) {
    qDebug() << "warning: camera list is null";
  } else {
    const QString deviceName = camera.deviceName();
    // For device names with one of these two endings the description is compared instead of the
    // device name.
    const QString key = deviceName.endsWith(QLatin1String("yyanchorvcam")) ||
                                deviceName.endsWith(QLatin1String("6RoomsCamV10"))
                            ? camera.description()
                            : deviceName;
    for (int k = 0; k < mCameraIds.size(); ++k) {
      // The id only has to occur within the key, not equal it. k is the position after getCameras
      // has swapped entries, which is the index that startCamera expects.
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
  // The first available device counts as the default. Its position in the names list can differ,
  // since buildAudioList may skip or swap entries, so it is looked up by id below.
  const QList<QAudioDeviceInfo> devices = getAvailableInputDevice();
  if (devices.isEmpty()) {
    qDebug() << "warning: mic list is null";
  } else {
    // Found by its id: the names shown are descriptions.
    const int k = mMicIds.indexOf(devices.first().deviceName());
    if (k >= 0) {
      config->setMicId(mMicIds[k]);
      config->setMicIndex(k);
      config->setMicName(mMicNames[k]);
      return true;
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
    // Looked up by id, as for the microphone: the index stored must be the position in
    // mSpeakerDevices, not the one in this fresh list.
    const int k = mSpeakerIds.indexOf(devices.first().deviceName());
    if (k >= 0) {
      config->setSpeakerId(mSpeakerIds[k]);
      config->setSpeakerIndex(k);
      config->setSpeakerName(mSpeakerNames[k]);
      return true;
    }
    qDebug() << "opps speaker";
  }
  config->setSpeakerId(QString());
  config->setSpeakerIndex(-1);
  config->setSpeakerName(QString());
  return false;
}

// Returns one bit for each kind that could not be set: 4 camera, 2 microphone, 1 speaker. 6 means
// that only the speaker was set, and 0 that all three were.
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
  // The event loop destroys the camera later, while the pointer is cleared at once, so a new
  // camera can take its place right away.
  mCamera->deleteLater();
  mCamera = nullptr;
}

bool BCDevice::supportResolution(QString uuid, int width, int height, int fps) {
  Q_UNUSED(fps);
  if (mCameraInfos.isEmpty())
    for (const kvr::os::CameraDevice& camera : kvr::os::usableCameras())
      if (!QCameraInfo(camera.id.toUtf8()).isNull()) mCameraInfos << QCameraInfo(camera.id.toUtf8());
  const QCameraInfo* found = nullptr;
  for (const QCameraInfo& info : mCameraInfos)
    if (info.deviceName() == uuid) {
      found = &info;
      break;
    }
  if (!found) return true;
  // The probe uses the same member as the running camera, so that one is released first.
  // Afterwards no camera is open, and startCamera must be called again to get pictures.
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
  // The previous camera is released before the new one is made, also when the same index is
  // started again.
  releaseCamera();
  mCamera = new QCamera(info);
  // The surface is attached before the start, so the first frames already have somewhere to go.
  mSurface->setSource(mCamera);
  mCamera->start();
  return true;
}

void BCDevice::routeFrame(const QVideoFrame& presented) {
  // map() is not const, so a copy is needed; it shares the picture data with the presented frame.
  QVideoFrame frame(presented);
  if (frame.isMapped()) return;
  if (!mGenerate) return;
  // The software path renders a QImage. On the other path, YUV420P frames go through as they are
  // and other formats are converted first.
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
      // The converted frame belongs to this method and is freed once renderVideo has returned.
      av_frame_free(&converted);
    }
  }
}

// Runs a stream call on the device thread within the bound. A stream the call makes after the
// bound ran out is stopped and closed by the call itself.
template <typename Stream>
Stream* BCDevice::openOnDeviceThread(const std::function<Stream*()>& open) {
  // Held by shared pointers on both sides: when the time runs out this method returns while the
  // call may still be running, and the call must not write to a stack frame that is gone.
  struct Outcome {
    QMutex mutex;
    bool late = false;
    Stream* stream = nullptr;
  };
  auto outcome = std::make_shared<Outcome>();
  const bool inTime = mDeviceCalls->call(
      [open, outcome] {
        Stream* stream = open();
        QMutexLocker lock(&outcome->mutex);
        // The caller has given up and will not take the stream, so it is destroyed here, on the
        // thread that made it.
        if (outcome->late && stream) {
          stream->stop();
          delete stream;
        } else {
          outcome->stream = stream;
        }
      },
      kDeviceCallMs);
  QMutexLocker lock(&outcome->mutex);
  if (!inTime) {
    // Set under the mutex, because the call reads it on the device thread when its stream is
    // ready.
    outcome->late = true;
    appLog()->avError(QStringLiteral("audio device did not open in time, given up"));
    return nullptr;
  }
  return outcome->stream;
}

// Stops and closes a stream on the thread that made it, within the bound.
template <typename Stream>
void BCDevice::closeOnDeviceThread(Stream*& stream) {
  Stream* old = stream;
  // Cleared before the close, so the member no longer points to the stream while the device thread
  // deletes it, even when the wait below is given up.
  stream = nullptr;
  if (!old) return;
  if (!mDeviceCalls->call(
          [old] {
            old->stop();
            delete old;
          },
          kDeviceCallMs))
    appLog()->avError(QStringLiteral("audio device did not close in time, given up"));
}

template <typename Stream>
void BCDevice::stopOnDeviceThread(Stream* stream) {
  if (!stream) return;
  // Only stops the stream. The object stays in its member, and the next start closes it through
  // closeOnDeviceThread.
  if (!mDeviceCalls->call([stream] { stream->stop(); }, kDeviceCallMs))
    appLog()->avError(QStringLiteral("audio device did not stop in time, given up"));
}

bool BCDevice::startMicrophone(int index) {
  // The index refers to the list from the last getMicrophones. Without such a list nothing is
  // started.
  if (mMicDevices.isEmpty() || index < 0 || index >= mMicDevices.size()) return false;
  const QAudioDeviceInfo device = mMicDevices[index];
  // A microphone unplugged since the list was read would hang the opening.
  if (!MediaDevice::isPresent(device, MediaDevice::InputDevice)) {
    appLog()->avError(QStringLiteral("micphone gone: ") + device.deviceName());
    return false;
  }
  mMicIndex = index;
  // The old input is closed before the new one opens, because both write into the same buffer.
  closeOnDeviceThread(mAudioInput);
  appLog()->avInfo(QStringLiteral("micphone begin") + QString::number(index) + device.deviceName());
  QAudioFormat format = pcmFormat(mSampleRate, mChannels, mSampleBits);
  format.setByteOrder(QAudioFormat::LittleEndian);
  format.setSampleType(QAudioFormat::SignedInt);
  if (!device.isFormatSupported(format)) {
    qWarning() << "Default format not supported - trying to use nearest";
    // The device may then deliver another rate, channel count or sample size than setAudioParam
    // asked for.
    format = device.nearestFormat(format);
  }
  LoopBuffer* buffer = mMicBuffer;
  // Device, format and buffer are captured by value, since the call can outlive this method when
  // the time runs out.
  mAudioInput = openOnDeviceThread<QAudioInput>([device, format, buffer] {
    auto* input = new QAudioInput(device, format);
    QObject::connect(input, &QAudioInput::stateChanged, &logInputState);
    // Drops the samples of the last recording before new ones arrive, so the loudspeaker does not
    // play them.
    buffer->clear();
    input->start(buffer);
    return input;
  });
  // mMicIndex was set before the opening, so a failure has to take it back.
  if (!mAudioInput) mMicIndex = -1;
  return mAudioInput != nullptr;
}

bool BCDevice::startLoudspeaker(int index) {
  if (mSpeakerDevices.isEmpty() || index < 0 || index >= mSpeakerDevices.size()) return false;
  const QAudioDeviceInfo device = mSpeakerDevices[index];
  if (!MediaDevice::isPresent(device, MediaDevice::OutputDevice)) {
    appLog()->avError(QStringLiteral("speaker gone: ") + device.deviceName());
    return false;
  }
  mSpeakerIndex = index;
  closeOnDeviceThread(mAudioOutput);
  // Uses the same rate, channels and sample size as the microphone, because both streams share one
  // buffer.
  QAudioFormat format = pcmFormat(mSampleRate, mChannels, mSampleBits);
  if (!device.isFormatSupported(format)) {
    qWarning() << "trying to use nearest";
    format = device.nearestFormat(format);
  }
  LoopBuffer* buffer = mMicBuffer;
  mAudioOutput = openOnDeviceThread<QAudioOutput>([device, format, buffer] {
    auto* output = new QAudioOutput(device, format);
    QObject::connect(output, &QAudioOutput::stateChanged, &logOutputState);
    // The output reads from the microphone's buffer, so the loudspeaker plays back what is being
    // recorded.
    output->start(buffer);
    return output;
  });
  if (!mAudioOutput) mSpeakerIndex = -1;
  return mAudioOutput != nullptr;
}

bool BCDevice::stopCamera() {
  mCameraIndex = -1;
  // The camera object is kept after the stop; the next startCamera or supportResolution releases
  // it.
  if (mCamera) mCamera->stop();
  return true;
}

bool BCDevice::stopMicrophone() {
  mMicIndex = -1;
  stopOnDeviceThread(mAudioInput);
  return true;
}

bool BCDevice::stopLoudspeaker() {
  mSpeakerIndex = -1;
  stopOnDeviceThread(mAudioOutput);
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
  // The flag is cleared in stopMp3, not when the sound ends, so stopMp3 has to be called between
  // two files, even after one has played to its end.
  if (mMp3Playing) return false;
  // A speaker unplugged since the list was read: nothing would play, and opening it would hold
  // the player thread for ever.
  if (speakerIndex >= 0 && speakerIndex < mSpeakerDevices.size() &&
      !MediaDevice::isPresent(mSpeakerDevices[speakerIndex], MediaDevice::OutputDevice)) {
    appLog()->avError(QStringLiteral("speaker gone: ") + mSpeakerDevices[speakerIndex].deviceName());
    return false;
  }
  mMp3Playing = true;

  auto* decoder = new Mp3Decode(file);
  // stopMp3 gives the buffer away, so the next playback makes a new one.
  if (!mMp3Buffer) {
    mMp3Buffer = new LoopBuffer(LoopBuffer::getAudioSuggestSize(48000, 2, 16), true);
    mMp3Buffer->open(QIODevice::ReadWrite);
    mMp3Buffer->setWriteMode(LoopBuffer::RefuseOverFree);
  }
  decoder->setParam(48000, mMp3Buffer);
  // These are the fields that setAudioParam sets, so a microphone or loudspeaker started later
  // also uses 48000 Hz, stereo and 16 bits unless they are set again.
  mSampleRate = 48000;
  mChannels = 2;
  mSampleBits = 16;

  mDecoderThread = new QThread();
  decoder->moveToThread(mDecoderThread);
  connect(this, &BCDevice::sgStopMp3, decoder, &Mp3Decode::stop);
  // The decoder has no parent, so the end of its thread is what deletes it.
  connect(mDecoderThread, &QThread::finished, decoder, &QObject::deleteLater);
  mDecoderThread->start(QThread::InheritPriority);
  // With the decoder as context, run() is called by the event loop of the decoder's thread and
  // does not block this one.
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
  // Queued, so stop() runs on the player's thread, where run() created the audio output.
  connect(this, &BCDevice::sgStopMp3, player, &AudioOutputThread::stop, Qt::QueuedConnection);
  // The player's destructor stops the output, so ending the thread also ends the sound.
  connect(mPlayerThread, &QThread::finished, player, &QObject::deleteLater);
  mPlayerThread->start(QThread::InheritPriority);
  QTimer::singleShot(0, player, &AudioOutputThread::run);
  return true;
}

// Ends both playback threads, waiting a limited time, and hands the buffer on for deletion. It may
// be called when nothing plays: the signal then has no effect and the method returns true.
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
    // Takes effect once the slot running in that thread returns to its event loop, which is why
    // the wait can run out.
    thread->quit();
    if (thread->wait(deadline)) {
      thread->deleteLater();
    } else {
      appLog()->avError(QStringLiteral("mp3 playback thread did not stop in time, abandoned"));
      DeviceCallThread::guardExit();
      stuck << thread;
    }
  }
  LoopBuffer* buffer = mMp3Buffer;
  // Cleared even when threads are stuck, so the next playback gets its own buffer and never shares
  // one with an abandoned thread.
  mMp3Buffer = nullptr;
  if (stuck.isEmpty()) {
    if (buffer) {
      // Both threads have ended, so nothing else uses the buffer now.
      buffer->clear();
      buffer->deleteLater();
    }
  } else {
    // The stuck threads may still use the buffer: it goes with the last of them.
    auto left = std::make_shared<int>(stuck.size());
    for (QThread* thread : stuck) {
      // The finished signal and the check below can both run done for the same thread. Without
      // this flag the count would drop twice, and the buffer could go while the other thread still
      // uses it.
      auto handled = std::make_shared<bool>(false);
      auto done = [thread, buffer, left, handled] {
        if (*handled) return;
        *handled = true;
        thread->deleteLater();
        if (--*left == 0 && buffer) buffer->deleteLater();
      };
      // Queued to this object's thread, so the counter and flags are changed by one thread only
      // and need no lock.
      connect(thread, &QThread::finished, this, done, Qt::QueuedConnection);
      // Catches a thread that ended between the wait and the connect, whose signal would otherwise
      // be missed.
      if (thread->isFinished()) QMetaObject::invokeMethod(this, done, Qt::QueuedConnection);
    }
  }
  mMp3Playing = false;
  return true;
}

// Applies to the next start of the microphone or loudspeaker; a stream already open keeps its
// format.
void BCDevice::setAudioParam(int sampleRate, int channels, int sampleBites) {
  mSampleRate = sampleRate;
  mChannels = channels;
  mSampleBits = sampleBites;
}

// Asks for the devices afresh, so the output can differ from the lists that the start methods use.
void BCDevice::dumpInfo() {
  for (const QAudioDeviceInfo& device : getAvailableInputDevice())
    qDebug() << "input" << device.deviceName() << device.supportedCodecs() << device.supportedChannelCounts()
             << device.supportedSampleRates() << device.supportedSampleSizes();
  for (const QAudioDeviceInfo& device : getAvailableOutputDevice())
    qDebug() << "output" << device.deviceName() << device.supportedCodecs() << device.supportedChannelCounts()
             << device.supportedSampleRates() << device.supportedSampleSizes();
}
