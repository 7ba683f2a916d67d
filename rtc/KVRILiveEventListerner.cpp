/*
 * Turns room and device requests into iLive kit calls, and turns the kit's callbacks into heap
 * records and status events for the function pointers set on the listener. enterRoom fills the
 * device lists and then creates the room, or joins it when it already exists. On success entered()
 * sets the room state and NotifiJoined installs the video and audio delegates. The device switches
 * are refused until m_isInRoom is set, and they pick their device from those lists. Room answers
 * arrive later and go through resolve(), so they still find a listener when the one that asked has
 * been replaced.
 */
#include "KVRILiveEventListerner.h"

#include <cstdlib>
#include <cstring>

#include <QDebug>
#include <QPointer>

#include "AudioHandOff.h"
#include "KVRFrame.h"
#include "LogMask.h"
#include "TSpdlog.h"

using namespace ilive;

namespace {
TSpdlog* log() { return TSpdlog::getInstance(); }

QString text(const std::string& s) { return QString::fromStdString(s); }

// Copies the text with its terminating zero into malloc memory, so whoever ends up with it must
// release it with free. The length counts the terminator: "amy" gives 4. When the allocation fails
// the length is still set, so callers have to test the pointer.
char* copyText(const std::string& s, int* length) {
  *length = int(s.size()) + 1;
  char* out = static_cast<char*>(std::malloc(size_t(*length)));
  if (out) std::memcpy(out, s.c_str(), size_t(*length));
  return out;
}

// The first entry holding `id`, or empty.
QString findDevice(const QStringList& list, const QString& id) {
  // This is a substring test in list order, so a part of an id is enough and the first hit wins.
  // An empty id is contained in any string and therefore selects the first device of the list.
  for (const QString& entry : list)
    if (entry.contains(id)) return entry;
  return QString();
}
}  // namespace

namespace {
KVRILiveEventListerner* s_current = nullptr;  // main thread: the one instance

// A kit answer goes to the listener that asked or, once that one was replaced, to its successor.
KVRILiveEventListerner* resolve(const QPointer<KVRILiveEventListerner>& asked) {
  // A QPointer becomes null by itself when its object is deleted. s_current can be null as well,
  // so each caller checks the result before using it.
  return asked ? asked.data() : s_current;
}
}  // namespace

// The newest instance becomes the fallback for answers whose asker is gone.
KVRILiveEventListerner::KVRILiveEventListerner(QObject* parent) : QObject(parent) { s_current = this; }

KVRILiveEventListerner::~KVRILiveEventListerner() {
  // Cleared only if still current: a replacement built before this one is deleted has already
  // registered itself and must stay reachable for late answers.
  if (s_current == this) s_current = nullptr;
  // The kit must not call into a listener that is gone.
  ILiveRoomManager::getInstance()->removeListener(this);
}

// Carries over the room state, the device lists and the last opened devices. Without lastMic,
// lastSpk and lastCam, switching a device off on the replacement would find no device and fail.
// The receiver function pointers are not copied and have to be set on the replacement separately.
void KVRILiveEventListerner::takeOver(const KVRILiveEventListerner& old) {
  roomId = old.roomId;
  refIsInRoom = old.refIsInRoom;
  m_isInRoom = old.m_isInRoom;
  micList = old.micList;
  spkList = old.spkList;
  camList = old.camList;
  lastMic = old.lastMic;
  lastSpk = old.lastSpk;
  lastCam = old.lastCam;
}

void KVRILiveEventListerner::initDevices() {
  // Emptied first, because this runs on each room entry and the entries would otherwise pile up as
  // duplicates.
  micList.clear();
  spkList.clear();
  camList.clear();
  for (const QAVDevice& d : ILiveSDK::getInstance()->enumCameras()) {
    camList << text(d.uniqueId);
    log()->avInfo(QStringLiteral("腾讯互动直播:摄像头列表 %1").arg(text(d.uniqueId)));
  }
  for (const QAVDevice& d : ILiveSDK::getInstance()->enumMics()) {
    micList << text(d.uniqueId);
    log()->avInfo(QStringLiteral("腾讯互动直播:麦克风列表 %1").arg(text(d.uniqueId)));
  }
  for (const QAVDevice& d : ILiveSDK::getInstance()->enumSpeakers()) {
    spkList << text(d.uniqueId);
    log()->avInfo(QStringLiteral("腾讯互动直播:扬声器列表 %1").arg(text(d.uniqueId)));
  }
  qDebug().noquote() << "mics:" << micList;
  qDebug().noquote() << "spks:" << spkList;
  qDebug().noquote() << "cams:" << camList;
}

// Only starts the entry; the outcome arrives later in entered() or entryFailed(). Without a login
// id it stops after refreshing the device lists: no request is sent, roomId keeps its old value
// and neither of the two is called.
void KVRILiveEventListerner::enterRoom(int room) {
  initDevices();
  const QString loginId = text(ILiveLoginManager::getInstance()->getLoginId());
  if (loginId.isEmpty()) log()->avWarn(QStringLiteral("腾讯互动直播:ID为空"));
  log()->avInfo(QStringLiteral("腾讯互动直播:登录ID %1").arg(loginId));
  if (loginId.isEmpty()) {
    log()->avError(QStringLiteral("腾讯互动直播:未登录 %1").arg(loginId));
    return;
  }
  roomId = room;
  ILiveRoomOption option = ILiveRoomOption::defaultHostLiveOption();
  option.imOption = ILiveRoomIMOption::defaultRoomIMOption();
  option.imOption.imSupport = false;
  option.avOption.audioCategory = 0;
  // Camera and microphone stay closed on entry and wait for enableCamera and enableMic, while the
  // speaker opens with the room.
  option.avOption.autoCamera = false;
  option.avOption.autoMic = false;
  option.avOption.autoSpeaker = true;
  option.avOption.firstFrameListener = this;
  option.avOption.memberStatusListener = this;
  option.avOption.roomDisconnectListener = this;
  option.avOption.controlRole = "user";

  // The kit answers after this function has returned, when the listener may already be deleted.
  // The lambdas therefore hold a guarded pointer instead of this, and copies of the option and the
  // number for the join below.
  QPointer<KVRILiveEventListerner> self(this);
  ILiveRoomManager::getInstance()->createRoom(
      roomId, option,
      [self] {
        if (auto* l = resolve(self)) l->entered("腾讯互动直播:创建并加入房间成功");
      },
      [self, option, room](const std::string& module, int errId, const std::string& errMsg) {
        qDebug().noquote() << "module" << text(module);
        // A room that already exists is no failure: it is joined with the same number and options.
        // Any other error from creating ends the attempt, as does an error from joining.
        if (errId == ILIVE_ERR_ROOM_EXISTS) {
          ILiveRoomManager::getInstance()->joinRoom(
              room, option,
              [self] {
                if (auto* l = resolve(self)) l->entered("腾讯互动直播:加入房间成功");
              },
              [self](const std::string& module, int errId, const std::string& errMsg) {
                log()->avError(QStringLiteral("腾讯互动直播:加入房间失败,msg: %1 %2 %3")
                                   .arg(text(module))
                                   .arg(errId)
                                   .arg(kvr::clipForLog(text(errMsg))));
                if (auto* l = resolve(self)) l->entryFailed();
              });
          return;
        }
        log()->avError(QStringLiteral("腾讯互动直播:加入房间失败 %1").arg(kvr::clipForLog(text(errMsg))));
        if (auto* l = resolve(self)) l->entryFailed();
      });
}

// m_isInRoom is set before NotifiJoined, so a device call made while the Joined event is being
// handled already passes the room check. The owner's flag follows only after the event was sent
// and the delegates were installed.
void KVRILiveEventListerner::entered(const char* line) {
  log()->avInfo(QString::fromUtf8(line));
  m_isInRoom = true;
  NotifiJoined();
  if (refIsInRoom) *refIsInRoom = true;
}

// Sends no status event; apart from the log, the two flags are the only sign of a failed entry.
void KVRILiveEventListerner::entryFailed() {
  m_isInRoom = false;
  if (refIsInRoom) *refIsInRoom = false;
}

void KVRILiveEventListerner::NotifiJoined() {
  // Without a status receiver the delegates below are not installed either, so setStatusFun has to
  // be called before entering a room.
  if (!statusFun) return;
  qDebug("是否加入房间：%d", int(m_isInRoom));
  statusFun(KVRILiveNotify_Joined, nullptr, 0);
  log()->avInfo(QStringLiteral("腾讯互动直播:设置自定义视频渲染代理"));
  ILiveRoomManager::getInstance()->setRemoteVideoDelegate(this);
  ILiveRoomManager::getInstance()->setLocalVideoDelegate(this);
  log()->avInfo(QStringLiteral("腾讯互动直播:设置自定义语音回调代理"));
  QAVAudioCtrl* audio = ILiveSDK::getInstance()->getAVContext()->audioCtrl();
  // Each audio source is requested separately. audioDataComes passes Play data to spkFun and Mic
  // data to micFun.
  audio->registerAudioDataCallback(QAVAudioDataSource_Play);
  audio->registerAudioDataCallback(QAVAudioDataSource_Mic);
  audio->setDelegate(this);
}

// Left is sent after a failed quit as well as after a successful one, so the receiver gets an end
// to its request either way. Only success clears m_isInRoom.
void KVRILiveEventListerner::quitRoom() {
  QPointer<KVRILiveEventListerner> self(this);
  ILiveRoomManager::getInstance()->quitRoom(
      [self] {
        auto* l = resolve(self);
        if (l) l->m_isInRoom = false;
        log()->avInfo(QStringLiteral("腾讯互动直播:退出成功"));
        if (l && l->statusFun) l->statusFun(KVRILiveNotify_Left, nullptr, 0);
      },
      [self](const std::string& module, int errId, const std::string& errMsg) {
        log()->avError(QStringLiteral("腾讯互动直播:退出失败 %1 %2 %3").arg(text(module)).arg(errId).arg(kvr::clipForLog(text(errMsg))));
        auto* l = resolve(self);
        if (l && l->statusFun) l->statusFun(KVRILiveNotify_Left, nullptr, 0);
      });
}

// Opening searches camList and remembers the hit in lastCam; closing ignores the id and uses
// lastCam. With "cam1" and "cam2" listed, opening "2" selects "cam2", and closing with a null id
// then closes "cam2". A true result means the request was sent; how the kit answered it is only
// logged.
bool KVRILiveEventListerner::enableCamera(const char* deviceId, bool enable) {
  if (!m_isInRoom) {
    log()->avWarn(QStringLiteral("腾讯互动直播:设置摄像头失败 未登录房间"));
    return false;
  }
  const QString id = QString::fromUtf8(deviceId ? deviceId : "");
  const QString found = findDevice(camList, id);
  QString device;
  bool foundNow = false;
  if (!found.isEmpty() && enable) {
    lastCam = found;
    device = found;
    foundNow = true;
  } else if (!enable) {
    device = lastCam;
  }
  // Empty when no listed camera matches on opening, or when closing before a camera was ever
  // opened.
  if (device.isEmpty()) {
    log()->avError(QStringLiteral("腾讯互动直播:设置摄像头失败 摄像头找不到 %1").arg(id));
    return false;
  }
  log()->avInfo(QStringLiteral("腾讯互动直播:设置摄像头 %1").arg(foundNow ? 1 : 0));
  ILiveSDK::getInstance()->getAVContext()->videoCtrl()->enableCamera(device.toStdString(), enable, 0, [](int result) {
    log()->avInfo(QStringLiteral("腾讯互动直播:设置摄像头结果 %1").arg(result));
  });
  return true;
}

// Follows the scheme of enableCamera with micList and lastMic: the id matters only for opening,
// and closing goes to the microphone opened last.
bool KVRILiveEventListerner::enableMic(const char* deviceId, bool enable) {
  if (!m_isInRoom) {
    log()->avWarn(QStringLiteral("腾讯互动直播:启动麦克风失败 不在教室"));
    return false;
  }
  const QString id = QString::fromUtf8(deviceId ? deviceId : "");
  const QString found = findDevice(micList, id);
  QString device;
  if (!found.isEmpty() && enable) {
    lastMic = found;
    device = found;
  } else if (!enable) {
    device = lastMic;
  }
  if (device.isEmpty()) {
    log()->avError(QStringLiteral("腾讯互动直播:启动麦克风失败 %1").arg(id));
    return false;
  }
  return privateEnableMic(device, enable);
}

bool KVRILiveEventListerner::enableSpeaker(const char* deviceId, bool enable) {
  if (!m_isInRoom) {
    log()->avWarn(QStringLiteral("腾讯互动直播:启动扬声器失败 不在教室"));
    return false;
  }
  // A null id becomes an empty string, which on opening selects the first listed speaker.
  const QString id = QString::fromUtf8(deviceId ? deviceId : "");
  const QString found = findDevice(spkList, id);
  QString device;
  if (!found.isEmpty() && enable) {
    lastSpk = found;
    device = found;
  } else if (!enable) {
    device = lastSpk;
  }
  if (device.isEmpty()) {
    log()->avError(QStringLiteral("腾讯互动直播:启动扬声器失败 %1").arg(id));
    return false;
  }
  return privateEnableSpk(device, enable);
}

// Returns before the switch has taken effect; the callback only logs the outcome, so true says
// nothing about whether the microphone opened.
bool KVRILiveEventListerner::privateEnableMic(const QString& device, bool enable) {
  QAVAudioCtrl* audio = ILiveSDK::getInstance()->getAVContext()->audioCtrl();
  log()->avInfo(QStringLiteral("腾讯互动直播:麦克风状态 %1 %2").arg(audio->getMicState()).arg(enable ? 1 : 0));
  audio->enableMic(device.toStdString(), enable,
                   [](int result) { log()->avInfo(QStringLiteral("腾讯互动直播:设置麦克风结果 %1").arg(result)); });
  return true;
}

// The kit's speaker call takes no device, so the device argument stays unnamed and only the on or
// off state is passed on.
bool KVRILiveEventListerner::privateEnableSpk(const QString&, bool enable) {
  QAVAudioCtrl* audio = ILiveSDK::getInstance()->getAVContext()->audioCtrl();
  log()->avInfo(QStringLiteral("腾讯互动直播:扬声器状态 %1 %2").arg(audio->getSpeakerState()).arg(enable ? 1 : 0));
  audio->enableSpeaker(enable,
                       [](int result) { log()->avInfo(QStringLiteral("腾讯互动直播:设置扬声器结果 %1").arg(result)); });
  return true;
}

void KVRILiveEventListerner::setBeauty(float level) { ILiveRoomManager::getInstance()->setBeauty(level); }

// Reduces the kit's quality data to one figure, the round trip time.
long KVRILiveEventListerner::getQualityData() { return ILiveRoomManager::getInstance()->getQualityData().rtt; }

void KVRILiveEventListerner::test() { qDebug("oc good"); }

// Copies the picture into a record of its own, so the receiver can keep it after the kit's
// callback has returned. Frames without a receiver, without data or wider or higher than 10000 are
// dropped; exactly 10000 still passes.
void KVRILiveEventListerner::videoRecord(QAVVideoFrame* frame, KVRILiveFrameFun fun, bool remote) {
  if (!frame || !fun || frame->frameDesc.width > 10000 || frame->frameDesc.height > 10000) return;
  if (!frame->data || frame->dataSize == 0) return;
  KVRFrame* record = kvrFrameAlloc();
  if (!record) return;
  record->width = frame->frameDesc.width;
  record->height = frame->frameDesc.height;
  record->colorFormat = frame->frameDesc.color_format;
  record->dataLength = int32_t(frame->dataSize);
  record->data = static_cast<uint8_t*>(std::malloc(frame->dataSize));
  // The record itself is already allocated here and must be given back when its pixel buffer
  // cannot be had.
  if (!record->data) return kvrFrameFree(record);
  std::memcpy(record->data, frame->data, frame->dataSize);
  if (remote) {
    // The length is not needed, as userId ends with a zero. If the copy fails, userId is null and
    // the frame is still handed on.
    int length = 0;
    record->userId = copyText(frame->identifier, &length);
  }
  // From here the receiver owns the record, so it must not be touched or freed after this call.
  fun(record);
}

void KVRILiveEventListerner::OnLocalVideoPreview(QAVVideoFrame* frame) { videoRecord(frame, localFun, false); }

void KVRILiveEventListerner::OnVideoPreview(QAVVideoFrame* frame) { videoRecord(frame, remoteFun, true); }

int KVRILiveEventListerner::audioDataComes(QAVAudioFrame* frame, QAVAudioDataSourceType type) {
  // Stays null for sources other than microphone and playback, and their data is then ignored
  // below.
  KVRILiveFrameFun fun = nullptr;
  if (type == QAVAudioDataSource_Mic) fun = micFun;
  if (type == QAVAudioDataSource_Play) fun = spkFun;
  if (!fun || !frame || frame->desc.channelNum <= 0) return 0;
  KVRFramePtr record =
      makePcmRecord(frame->buffer.bytes, int(frame->buffer.length), frame->desc.sampleRate, frame->desc.channelNum);
  // release() gives up ownership because the receiver frees the record; without it the record
  // would be freed twice.
  if (record) fun(record.release());
  return 0;
}

int KVRILiveEventListerner::audioDataShouInput(QAVAudioFrame* frame, QAVAudioDataSourceType type) {
  qDebug() << "audioDataShouInput" << (frame ? text(frame->identifier) : QString()) << long(type);
  return 0;
}

int KVRILiveEventListerner::audioDataDispose(QAVAudioFrame* frame, QAVAudioDataSourceType type) {
  qDebug() << (frame ? text(frame->identifier) : QString()) << long(type);
  return 0;
}

// Splits one kit event about several members into one status call per member. It returns false
// only for an empty list; event types other than the four below are skipped but still give true.
bool KVRILiveEventListerner::onEndpointsUpdateInfo(QAVUpdateEvent event, const std::vector<QAVEndpoint>& endpoints) {
  if (endpoints.empty()) return false;
  for (const QAVEndpoint& endpoint : endpoints) {
    KVRILiveNotify kind;
    switch (event) {
      case QAV_EVENT_ID_ENDPOINT_HAS_CAMERA_VIDEO:
        kind = KVRILiveNotify_CameraOn;
        break;
      case QAV_EVENT_ID_ENDPOINT_NO_CAMERA_VIDEO:
        kind = KVRILiveNotify_CameraOff;
        break;
      case QAV_EVENT_ID_ENDPOINT_HAS_AUDIO:
        kind = KVRILiveNotify_AudioOn;
        break;
      case QAV_EVENT_ID_ENDPOINT_NO_AUDIO:
        kind = KVRILiveNotify_AudioOff;
        break;
      default:
        // Inside the switch this continues the loop over the members, so kind is never used
        // without a value.
        continue;
    }
    // A member without an identifier cannot be shown; skip it rather than end the class.
    if (endpoint.identifier.empty()) {
      log()->avError(QStringLiteral("腾讯互动直播:成员标识为空 %1").arg(int(event)));
      continue;
    }
    if (event == QAV_EVENT_ID_ENDPOINT_HAS_AUDIO) qDebug().noquote() << "has audio" << text(endpoint.identifier);
    if (event == QAV_EVENT_ID_ENDPOINT_NO_AUDIO) qDebug().noquote() << "no audio" << text(endpoint.identifier);
    // Tested before the copy is made, since without a receiver nobody would free it.
    if (!statusFun) continue;
    int length = 0;
    // Each member gets a separate copy because the receiver takes it over, while the kit's list is
    // only borrowed for this call.
    char* id = copyText(endpoint.identifier, &length);
    if (id) statusFun(kind, id, length);
  }
  return true;
}

void KVRILiveEventListerner::onRoomMemberIn(int roomId, const std::string& groupId, const std::string& userId) {
  qDebug("onRoomMemberIn in %d %s %s", roomId, groupId.c_str(), userId.c_str());
}

void KVRILiveEventListerner::onRoomMemberOut(int roomId, const std::string& groupId, const std::string& userId) {
  qDebug("onRoomMemberOut %d %s %s", roomId, groupId.c_str(), userId.c_str());
}

void KVRILiveEventListerner::onForceOffline() {
  if (statusFun) statusFun(KVRILiveNotify_ForceOffline, nullptr, 0);
}

void KVRILiveEventListerner::onUserSigExpired() {}

void KVRILiveEventListerner::onFirstFrameRecved(int width, int height, const std::string& identifier, int srcType) {
  qDebug("onFirstFrameRecved %d %d %s %ld", width, height, identifier.c_str(), long(srcType));
}

bool KVRILiveEventListerner::onRoomDisconnect(int reason) {
  qDebug("onRoomDisconnect %d", reason);
  return true;
}
