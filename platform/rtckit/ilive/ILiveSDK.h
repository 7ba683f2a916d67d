#pragma once

// The iLive-shaped layer over the shared real-time engine: the calls, values, blocks and
// delegates the iLive provider uses, nothing more.
//
// What this platform does differently:
// - The room server (ILivePlatformConfig::roomServer, set before initSdk) carries everything:
//   room N is the server's room "ilive:N"; an account's login is a presence in the server's
//   room "ilive-account:<identifier>". A newer login of the same identifier anywhere makes the
//   older session leave its presence and its media room, and the older one's user-status
//   listener gets onForceOffline. The user signature is checked for presence only.
// - Texts (identifiers, signatures, device ids) are UTF-8.
// - Completion blocks, member, first-frame, disconnect and user-status events run on the thread
//   that first used the kit (the main thread), never inside the call that caused them; raw
//   video and audio reach the delegates on engine threads, buffers lent for the call.
// - Video frames are I420, tightly packed (colour format 0).
// - Beauty smoothing has no filter here: setBeauty only logs.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace ilive {

using ILiveSucc = std::function<void()>;
using ILiveErrCode = std::function<void(const std::string& module, int errId, const std::string& errMsg)>;
using QAVCompletion = std::function<void(int result)>;

// Error ids of the failure blocks.
enum ILiveErrorId {
  ILIVE_ERR_INVALID_PARAM = 1001,  // empty identifier, signature or room number
  ILIVE_ERR_NOT_READY = 1002,      // initSdk has not finished
  ILIVE_ERR_NO_SERVER = 1003,      // no room server configured
  ILIVE_ERR_NETWORK = 1004,        // the room server could not be reached or dropped us
  ILIVE_ERR_NOT_LOGIN = 1005,
  ILIVE_ERR_IN_ROOM = 1006,  // a room is already entered or being entered
  ILIVE_ERR_NOT_IN_ROOM = 1007,
  ILIVE_ERR_ROOM_EXISTS = 10021,  // createRoom: the room exists already; join it
};

struct QAVDevice {
  std::string uniqueId;
  std::string name;
};

struct QAVFrameDesc {
  int width = 0;
  int height = 0;
  int color_format = 0;  // 0: I420
  int src_type = 1;      // 1: camera
};

struct QAVVideoFrame {
  QAVFrameDesc frameDesc;
  std::string identifier;  // the sender (the local identifier for local frames)
  unsigned int dataSize = 0;
  const unsigned char* data = nullptr;
};

struct QAVAudioFrameDesc {
  int sampleRate = 0;
  int channelNum = 0;
  int bits = 16;
};

struct QAVAudioBuffer {
  const unsigned char* bytes = nullptr;
  unsigned int length = 0;
};

struct QAVAudioFrame {
  QAVAudioFrameDesc desc;
  QAVAudioBuffer buffer;  // interleaved signed 16-bit PCM
  std::string identifier;
};

struct QAVEndpoint {
  std::string identifier;
  bool hasAudio = false;
  bool hasCameraVideo = false;
};

struct QAVQualityParam {
  int rtt = 0;  // ms
};

enum QAVUpdateEvent {
  QAV_EVENT_ID_ENDPOINT_ENTER = 1,
  QAV_EVENT_ID_ENDPOINT_EXIT = 2,
  QAV_EVENT_ID_ENDPOINT_HAS_CAMERA_VIDEO = 3,
  QAV_EVENT_ID_ENDPOINT_NO_CAMERA_VIDEO = 4,
  QAV_EVENT_ID_ENDPOINT_HAS_AUDIO = 5,
  QAV_EVENT_ID_ENDPOINT_NO_AUDIO = 6,
};

enum QAVAudioDataSourceType {
  QAVAudioDataSource_Mic = 0,   // what the microphone captured
  QAVAudioDataSource_Play = 4,  // what the speaker plays
};

class QAVLocalVideoDelegate {
 public:
  virtual ~QAVLocalVideoDelegate() = default;
  virtual void OnLocalVideoPreview(QAVVideoFrame* frame) {}
  virtual void OnLocalVideoPreProcess(QAVVideoFrame* frame) {}
  virtual void OnLocalVideoRawSampleBuf(void* buf, void* result) {}
};

class QAVRemoteVideoDelegate {
 public:
  virtual ~QAVRemoteVideoDelegate() = default;
  virtual void OnVideoPreview(QAVVideoFrame* frame) {}
};

class QAVAudioDataDelegate {
 public:
  virtual ~QAVAudioDataDelegate() = default;
  virtual int audioDataComes(QAVAudioFrame* frame, QAVAudioDataSourceType type) { return 0; }
  virtual int audioDataShouInput(QAVAudioFrame* frame, QAVAudioDataSourceType type) { return 0; }
  virtual int audioDataDispose(QAVAudioFrame* frame, QAVAudioDataSourceType type) { return 0; }
};

class TIMMessageListener {
 public:
  virtual ~TIMMessageListener() = default;
  virtual void onNewMessage(const std::vector<std::string>& messages) {}
};

class TIMUserStatusListener {
 public:
  virtual ~TIMUserStatusListener() = default;
  virtual void onForceOffline() {}
  virtual void onUserSigExpired() {}
};

class ILiveFirstFrameListener {
 public:
  virtual ~ILiveFirstFrameListener() = default;
  virtual void onFirstFrameRecved(int width, int height, const std::string& identifier, int srcType) {}
};

class ILiveMemStatusListener {
 public:
  virtual ~ILiveMemStatusListener() = default;
  virtual bool onEndpointsUpdateInfo(QAVUpdateEvent event, const std::vector<QAVEndpoint>& endpoints) { return false; }
  virtual void onRoomMemberIn(int roomId, const std::string& groupId, const std::string& userId) {}
  virtual void onRoomMemberOut(int roomId, const std::string& groupId, const std::string& userId) {}
};

class ILiveRoomDisconnectListener {
 public:
  virtual ~ILiveRoomDisconnectListener() = default;
  virtual bool onRoomDisconnect(int reason) { return false; }
};

struct ILiveRoomIMOption {
  bool imSupport = true;
  static ILiveRoomIMOption defaultRoomIMOption() { return {}; }
};

struct ILiveRoomAVOption {
  int audioCategory = 0;
  bool autoCamera = true;
  bool autoMic = true;
  bool autoSpeaker = true;
  ILiveFirstFrameListener* firstFrameListener = nullptr;
  ILiveMemStatusListener* memberStatusListener = nullptr;
  ILiveRoomDisconnectListener* roomDisconnectListener = nullptr;
  std::string controlRole;
};

struct ILiveRoomOption {
  ILiveRoomIMOption imOption;
  ILiveRoomAVOption avOption;
  static ILiveRoomOption defaultHostLiveOption() { return {}; }
};

class QAVAudioCtrl {
 public:
  virtual ~QAVAudioCtrl() = default;
  virtual int getMicState() = 0;  // 1 on, 0 off
  virtual void enableMic(const std::string& deviceId, bool enable, QAVCompletion completion) = 0;
  virtual int getSpeakerState() = 0;  // 1 on, 0 off
  virtual void enableSpeaker(bool enable, QAVCompletion completion) = 0;
  virtual int registerAudioDataCallback(QAVAudioDataSourceType type) = 0;
  virtual int unregisterAudioDataCallback(QAVAudioDataSourceType type) = 0;
  virtual void setDelegate(QAVAudioDataDelegate* delegate) = 0;
};

class QAVVideoCtrl {
 public:
  virtual ~QAVVideoCtrl() = default;
  virtual void enableCamera(const std::string& deviceId, bool enable, int mode, QAVCompletion completion) = 0;
};

class QAVContext {
 public:
  virtual ~QAVContext() = default;
  virtual QAVAudioCtrl* audioCtrl() = 0;
  virtual QAVVideoCtrl* videoCtrl() = 0;
};

class TIMManager {
 public:
  void setLogLevel(int level) { m_level = level; }
  int logLevel() const { return m_level; }

 private:
  int m_level = 0;
};

// Settings given before initSdk.
struct ILivePlatformConfig {
  std::string roomServer;  // ws://host:port of the room server
  // The kit's log lines (any thread); without one they go to Qt's debug output.
  std::function<void(bool warning, const std::string& line)> logSink;
  // Tests only: a generated picture (stamped with testTag) and a tone of testToneHz (0: no
  // microphone) in place of the devices, and one device of each kind named "test".
  bool testSources = false;
  int testToneHz = 1000;
  int testTag = 1;
};

class ILiveSDK {
 public:
  static ILiveSDK* getInstance();
  static void setPlatformConfig(const ILivePlatformConfig& config);

  void setLogLevel(int level);
  void setConsoleLogPrint(bool print);
  TIMManager* getTIMManager();
  void setChannelMode(int mode, const std::string& host);
  // onFinish runs once, later, with 0 or an error id (no room server, invalid app id).
  void initSdk(long long appId, QAVCompletion onFinish);
  void setUserStatusListener(TIMUserStatusListener* listener);
  std::vector<QAVDevice> enumCameras();
  std::vector<QAVDevice> enumMics();
  std::vector<QAVDevice> enumSpeakers();
  QAVContext* getAVContext();

 private:
  ILiveSDK() = default;
};

// One account session. The process's own is getInstance(); another instance is another
// client of the same room server (a second device of the same account).
class ILiveLoginManager {
 public:
  ILiveLoginManager();
  ~ILiveLoginManager();
  static ILiveLoginManager* getInstance();

  // Exactly one of the blocks runs. A login while logged in ends the older session first.
  void iLiveLogin(const std::string& identifier, const std::string& sig, ILiveSucc succ, ILiveErrCode failed);
  void iLiveLogout(ILiveSucc succ, ILiveErrCode failed);
  // Empty when not logged in.
  std::string getLoginId() const;

  class Session;

 private:
  std::unique_ptr<Session> d;
};

class ILiveRoomManager {
 public:
  static ILiveRoomManager* getInstance();

  void createRoom(int roomId, const ILiveRoomOption& option, ILiveSucc succ, ILiveErrCode failed);
  void joinRoom(int roomId, const ILiveRoomOption& option, ILiveSucc succ, ILiveErrCode failed);
  void quitRoom(ILiveSucc succ, ILiveErrCode failed);
  void setRemoteVideoDelegate(QAVRemoteVideoDelegate* delegate);
  void setLocalVideoDelegate(QAVLocalVideoDelegate* delegate);
  void setBeauty(float level);
  QAVQualityParam getQualityData();
  // Forgets an object wherever the kit holds it (delegates, room listeners, user-status
  // listener); returns once no callback into it runs any more.
  struct Listeners {
    QAVLocalVideoDelegate* localVideo = nullptr;
    QAVRemoteVideoDelegate* remoteVideo = nullptr;
    QAVAudioDataDelegate* audio = nullptr;
    ILiveFirstFrameListener* firstFrame = nullptr;
    ILiveMemStatusListener* memberStatus = nullptr;
    ILiveRoomDisconnectListener* disconnect = nullptr;
    TIMUserStatusListener* userStatus = nullptr;
  };
  void removeListener(const Listeners& object);
  template <class T>
  void removeListener(T* object) {
    removeListener(listenersOf(object));
  }
  // Puts `now` wherever the kit holds `old`, in one step.
  void replaceListener(const Listeners& old, const Listeners& now);
  template <class T>
  void replaceListener(T* old, T* now) {
    replaceListener(listenersOf(old), listenersOf(now));
  }
  template <class T>
  static Listeners listenersOf(T* object) {
    Listeners l;
    if constexpr (std::is_base_of_v<QAVLocalVideoDelegate, T>) l.localVideo = object;
    if constexpr (std::is_base_of_v<QAVRemoteVideoDelegate, T>) l.remoteVideo = object;
    if constexpr (std::is_base_of_v<QAVAudioDataDelegate, T>) l.audio = object;
    if constexpr (std::is_base_of_v<ILiveFirstFrameListener, T>) l.firstFrame = object;
    if constexpr (std::is_base_of_v<ILiveMemStatusListener, T>) l.memberStatus = object;
    if constexpr (std::is_base_of_v<ILiveRoomDisconnectListener, T>) l.disconnect = object;
    if constexpr (std::is_base_of_v<TIMUserStatusListener, T>) l.userStatus = object;
    return l;
  }

 private:
  ILiveRoomManager() = default;
};

}  // namespace ilive
