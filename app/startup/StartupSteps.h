#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

#include "MediaDevice.h"

class QApplication;
class QQuickView;
class QWindow;

// The start-up steps that main() runs in order; each is a free function so it can be
// exercised on its own.

// Registers the application log "KVRApp_<yyyyMMdd>.log" (creating the folder layout first).
void initKVRLog();

// Probes the machine model when none is stored and chooses the QML render mode: software on a
// MacBook Air and where the only OpenGL is a software rasteriser. The probes are seams for tests;
// by default the platform's hardware model query and a look for a GPU device.
void check_hardwareVersion(const std::function<QByteArray()>& probe = {},
                           const std::function<bool()>& softwareOnlyGL = {});

// Copies the argument list, ending with a null pointer (argc is one less than its size), and
// applies the render mode to Qt's attributes; must run before the application object exists.
std::vector<char*> configWebParam(int argc, char** argv);

void addApplicationFont();
void addTranslation(const QApplication& app);

// Clears the page cache when the service's cache id changed, and the whole browser cache
// when asked to.
void initClearCache();
// Starts the cache-id request early, so its round trip overlaps the steps before the cache
// step; initClearCache then takes its reply.
void prefetchCacheId();

// Removes a folder tree; symbolic links are deleted, never followed.
bool rmDir(const QString& path);

// Registers the object-storage listeners, in the order results are handed to them.
void registerAOSObject();

class KVRUpdate;
// Checks for an update before the loading dialog and offers a newer package already on disk;
// true when the user starts its installation (the program then ends with code 1).
bool checkUpdateAtStart(KVRUpdate* update = nullptr);

class KVRAgora;
class KVRILive;
class KVRTRtc;
class KVRZgRtc;
// The real-time providers; created by initRtc, they live until the process ends.
struct RtcProviders {
  KVRILive* ilive = nullptr;
  KVRAgora* agora = nullptr;
  KVRTRtc* trtc = nullptr;
  KVRZgRtc* zego = nullptr;
};

// Creates the providers in their order and publishes each to QML.
RtcProviders initRtc(QQuickView& view);

// Hands the recording entry points to the providers and publishes "recordDispatcher".
void initRecord(const QQuickView& view, const RtcProviders& providers);

void registerQMLType();
void registerCPPObject(QQuickView& view);

// Stores the system's default camera, microphone and speaker for each kind not chosen yet;
// from the sound system's lists read earlier when given (DevicePrefetch), else read here.
void initDevices(const MediaDevice::SystemLists* prefetched = nullptr);

// Asks QML to close (the object "root", function "closeQML").
// At quit: ends the storage transfers still running and removes the log staging they used,
// so the process ends whatever the storage servers do.
void endTransfers();
void appColse(const QQuickView& view);

// The focus handlers connected at the end of start-up.
void onFocusWindowChanged(const QQuickView& view, QWindow* window);
void onNativeWindowFocus(const QQuickView& view, bool hasFocus);

// "K_V_R_S app_start_time N"
QString startTimeLine(qint64 elapsedMs);

class QCefContext;
class QCefView;
class QSurfaceFormat;
// The surface of the full-screen shell view, which only carries the QML windows: the given one
// (with the alpha its transparent colour asks for) without depth and stencil buffers. Qt Quick
// warns once that it misses them ("depth buffer support missing"); nothing is drawn there.
QSurfaceFormat shellViewFormat(QSurfaceFormat format);

// The title bar's text and icons join once the title bar window ("root") has shown its first
// frame (the shell was loaded with "kvrTitleContentLater" set), or after `fallbackMs` should
// that window not draw by then. A window's first frames hold the main thread, and the first
// drawing of each kind of item is what costs there.
void showTitleBarContentAfterFirstFrame(QQuickView& view, int fallbackMs = 2000);

// Opens the first browser at the main page with the size of the QML window "root_cef" (a
// window-sized default when there is none) and hands it to the browser owner.
void openFirstBrowser(QCefContext& context, QCefView& cefView, QQuickView& view, QWindow* rootCef);

class QQmlComponent;
class QUrl;

// Starts compiling a QML file for the view's engine on Qt's loader thread, so that the view's own
// load of the same file, later, finds it compiled (or finishes the compiling there and then: the
// load stays complete when it returns). Nothing is created. Keep the result until that load is
// done: it holds the compiled file in the engine's cache.
std::unique_ptr<QQmlComponent> precompileQml(QQuickView& view, const QUrl& source);
