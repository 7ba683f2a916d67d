#pragma once

#include <functional>

#include <QAudio>
#include <QAudioDeviceInfo>
#include <QCameraInfo>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVideoFrame>

class DeviceCallThread;
class GenerateImage;
class LoopBuffer;
class QAudioInput;
class QAudioOutput;
class QCamera;
class QThread;
class VideoSurface;

// a, one blank, b.
QString joinWithSpace(const QString& a, const QString& b);
QString joinWithSpace(const char* a, const QString& b);
QString createString(const QStringList& list);
QString createString(const QMap<QString, QVariant>& map);

// The local devices: lists of cameras, microphones and speakers kept in step with the choices in
// the settings (DeviceTest), and the device tests that need no real-time kit (camera preview,
// microphone level with playback on a speaker, test music). Main thread only; the audio streams
// run on a thread of their own, and no call holds the caller longer than kDeviceCallMs.
class BCDevice : public QObject {
  Q_OBJECT
 public:
  static BCDevice* getInstance();

  Q_INVOKABLE QStringList getMicrophones();
  Q_INVOKABLE QStringList getLoudspeakers();
  Q_INVOKABLE QStringList getCameras();
  Q_INVOKABLE QStringList getMicrophoneIdList() const { return mMicIds; }
  Q_INVOKABLE QStringList getLoudspeakerIdList() const { return mSpeakerIds; }
  Q_INVOKABLE QStringList getCameraIdList() const { return mCameraIds; }

  Q_INVOKABLE bool setDefaultCameraDevice();
  Q_INVOKABLE bool setDefaultMicDevice();
  Q_INVOKABLE bool setDefaultSpeakerDevice();
  // Bit 4: no camera stored, 2: no microphone, 1: no speaker.
  Q_INVOKABLE quint8 resetDefaultDevice();
  Q_INVOKABLE qlonglong currentThreadId() const;

  GenerateImage* getGenerate() const { return mGenerate; }
  static QList<QAudioDeviceInfo> getAvailableInputDevice();
  static QList<QAudioDeviceInfo> getAvailableOutputDevice();
  static int containsOf(const QStringList& list, const QString& text);

  // How long a call into the sound system (opening or stopping a stream) may hold the caller.
  static constexpr int kDeviceCallMs = 5000;
  // How long stopMp3 waits for the playback threads before it gives them up.
  static constexpr int kMp3StopWaitMs = 3000;

 public slots:
  void updateDevice();
  bool supportResolution(QString uuid, int width, int height, int fps = 15);
  bool startCamera(int index);
  bool startMicrophone(int index);
  bool startLoudspeaker(int index);
  bool stopCamera();
  bool stopMicrophone();
  bool stopLoudspeaker();
  bool stopAll();
  bool playMp3(QString file, int speakerIndex);
  bool stopMp3();
  void setAudioParam(int sampleRate, int channels, int sampleBites);
  void dumpInfo();

 signals:
  void sgStopMp3();
  void micWaveStrength(double value);

 private:
  BCDevice();
  void releaseCamera();
  template <typename Stream>
  Stream* openOnDeviceThread(const std::function<Stream*()>& open);
  template <typename Stream>
  void closeOnDeviceThread(Stream*& stream);
  template <typename Stream>
  void stopOnDeviceThread(Stream* stream);
  void routeFrame(const QVideoFrame& frame);

  QList<QAudioDeviceInfo> mMicDevices;
  QList<QAudioDeviceInfo> mSpeakerDevices;
  QList<QCameraInfo> mCameraInfos;
  QStringList mMicIds;
  QStringList mSpeakerIds;
  QStringList mCameraIds;
  QStringList mMicNames;
  QStringList mSpeakerNames;
  QStringList mCameraNames;
  int mMicIndex = -1;
  int mSpeakerIndex = -1;
  int mCameraIndex = -1;
  LoopBuffer* mMicBuffer = nullptr;
  int mSampleRate = 44100;
  int mChannels = 2;
  int mSampleBits = 16;
  QAudioInput* mAudioInput = nullptr;
  QAudioOutput* mAudioOutput = nullptr;
  QCamera* mCamera = nullptr;
  VideoSurface* mSurface = nullptr;
  GenerateImage* mGenerate = nullptr;
  DeviceCallThread* mDeviceCalls = nullptr;  // the microphone and loopback streams live there
  QThread* mDecoderThread = nullptr;
  QThread* mPlayerThread = nullptr;
  LoopBuffer* mMp3Buffer = nullptr;
  bool mMp3Playing = false;
  bool mGpuRendering = true;
};
