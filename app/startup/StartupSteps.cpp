#include "StartupSteps.h"

#include <optional>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QScreen>
#include <QSGRendererInterface>
#include <QSurfaceFormat>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include "DirHelper.h"
#include "ExitHooks.h"
#include "QCefApp.h"
#include "QCefContext.h"
#include "QCefView.h"
#include "H5DownloadHelper.h"
#include "KVRMsgId.h"
#include "KVRUserInfo.h"
#include "QMLNotify.h"
#include "Tools.h"
#include "HttpMsg.h"
#include "KVRConfig.h"
#include "ModelProbe.h"
#include "ServiceApi.h"
#include "AudioDataDispatcherController.h"
#include "BCDevice.h"
#include "GenerateImage.h"
#include "BCQmlRenderView.h"
#include "MediaDevice.h"
#include "MicVolumeView.h"
#include "XImageView.h"
#include "KVRAosController.h"
#include "KVRILive.h"
#include "KVRAgora.h"
#include "KVRTRtc.h"
#include "KVRZgRtc.h"
#include "TSpdlog.h"
#include "TSpdlogUpload.h"
#include "KVRUpdate.h"
#include "UpdateDownloadDialog.h"
#include "LockScreen.h"
#include "NativeEvent.h"
#include "ScreenshotController.h"
#include "uploadProgressDialog.h"

namespace {
TSpdlog* appLog() { return TSpdlog::getInstance(); }

QObject* findRoot(const QQuickView& view) {
  QObject* top = view.rootObject();
  if (!top) return nullptr;
  if (top->objectName() == QLatin1String("root")) return top;
  return top->findChild<QObject*>(QStringLiteral("root"));
}
}  // namespace

void initKVRLog() {
  const QString path = DirHelper::getInstance()->logPath() + QDir::separator() + QStringLiteral("KVRApp_") +
                       QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
  const QByteArray file = path.toUtf8();
  TSpdlog::registerLog(file.constData(), file.constData());
}

namespace {
bool onlySoftwareGL() {
  // A GL driver needs a render node (or NVIDIA's own device); Mesa without one, or told so,
  // rasterises in software.
  if (qEnvironmentVariableIntValue("LIBGL_ALWAYS_SOFTWARE") != 0) return true;
  if (QFileInfo::exists(QStringLiteral("/dev/nvidiactl"))) return false;
  return QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty();
}
}  // namespace

void check_hardwareVersion(const std::function<QByteArray()>& probe, const std::function<bool()>& softwareOnlyGL) {
  KVRConfig* config = KVRConfig::getInstance();
  if (!config->getMacModel().isEmpty()) return;
  const QString output = QString::fromLatin1(probe ? probe() : kvr::os::hardwareModelOutput());
  QString model = output;
  if (output.contains(QLatin1String("Model Name"))) {
    model = output.split(QStringLiteral("Model Name")).value(1);
    model.remove(QLatin1Char(':'));
    model = model.trimmed();
  }
  config->setMacModel(model);
  // Without a GPU, "GL" is Mesa's rasteriser drawing every window whole at each change, at about
  // twice the CPU of the software scene graph, which redraws only what changed.
  const bool noGpu = softwareOnlyGL ? softwareOnlyGL() : onlySoftwareGL();
  if (noGpu) appLog()->otherInfo(QStringLiteral("no GPU: QML render SOFT"));
  config->setQMLRender(model.contains(QLatin1String("MacBook Air")) || noGpu ? QStringLiteral("SOFT")
                                                                              : QStringLiteral("GL"));
}

std::vector<char*> configWebParam(int argc, char** argv) {
  constexpr int kRasterThreads = 4;
  const QString mode = KVRConfig::getInstance()->getQMLRender();
  if (mode == QLatin1String("GL")) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  } else if (mode == QLatin1String("SOFT")) {
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
  }
  // Mesa's software rasteriser starts a thread per core; for the small windows this client
  // redraws many times a second the hand-offs cost more than they save. Only that rasteriser
  // reads the variable, so a real GPU is unaffected; a value the user set is kept.
  if (!qEnvironmentVariableIsSet("LP_NUM_THREADS")) qputenv("LP_NUM_THREADS", QByteArray::number(kRasterThreads));
  // Qt, like every reader of an argument vector, may look at argv[argc]: it must be null.
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  return args;
}

void addApplicationFont() {
  const QString folder = DirHelper::getInstance()->macResourcesPath() + QStringLiteral("/font/");
  QDir dir(folder);
  if (dir.exists()) {
    const QStringList files =
        dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files | QDir::NoSymLinks);
    for (const QString& name : files)
      QFontDatabase::addApplicationFont(DirHelper::getInstance()->macResourcesPath() + QStringLiteral("/font/%1").arg(name));
  }
  // "黑体" is a macOS family; let it resolve to the CJK fonts this system installs.
  QFont::insertSubstitutions(QStringLiteral("黑体"), {QStringLiteral("WenQuanYi Zen Hei"),
                                                      QStringLiteral("Noto Sans CJK SC"),
                                                      QStringLiteral("Noto Sans CJK")});
}

void addTranslation(const QApplication& app) {
  auto* translator = new QTranslator();  // lives until the process ends
  const QString file = DirHelper::getInstance()->macResourcesPath() + QStringLiteral("/lang_Chinese.qm");
  if (translator->load(file))
    QApplication::installTranslator(translator);
  else
    appLog()->otherError(QStringLiteral("translator error") + file);
  Q_UNUSED(app);
}

bool rmDir(const QString& path) {
  QStringList toScan{path};
  QStringList toRemove{path};
  while (!toScan.isEmpty()) {
    const QString folder = toScan.takeLast();
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
      if (entry.isDir() && !entry.isSymLink()) {
        toScan << entry.absoluteFilePath();
        toRemove << entry.absoluteFilePath();
      } else {
        QFile::remove(entry.absoluteFilePath());
      }
    }
  }
  bool ok = true;
  while (!toRemove.isEmpty()) {
    const QString folder = toRemove.takeLast();
    if (QFileInfo(folder).isDir()) ok = QDir().rmdir(folder) && ok;
  }
  return ok;
}

namespace {
constexpr int kCacheIdTimeoutMs = 3000;
// The page host's cache id is a short text; anything longer is not one.
constexpr qint64 kCacheIdMaxBytes = 128;

struct CacheId {
  QString text;
  bool tooLarge = false;
};

CacheId requestCacheId(HttpMsg* http, const QString& mainUrl) {
  // A silent page host must not hold start-up for the whole HTTP limit.
  CacheId id;
  id.text = http->RequestGet(QString::fromLatin1(kvr::api::kCacheId), mainUrl, kCacheIdTimeoutMs, kCacheIdMaxBytes,
                             &id.tooLarge);
  return id;
}

struct CacheIdPrefetch {
  QThread* thread = nullptr;
  CacheId reply;
};
CacheIdPrefetch g_cacheId;

// The prefetched reply, waited for with the events still running (as the request's own wait
// does), or a request made now.
CacheId takeCacheId(const QString& mainUrl) {
  if (!g_cacheId.thread) return requestCacheId(HttpMsg::getInstance(), mainUrl);
  QEventLoop loop;
  QObject::connect(g_cacheId.thread, &QThread::finished, &loop, &QEventLoop::quit);
  if (!g_cacheId.thread->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  g_cacheId.thread->wait();
  delete g_cacheId.thread;
  g_cacheId.thread = nullptr;
  return g_cacheId.reply;
}
}  // namespace

void prefetchCacheId() {
  if (g_cacheId.thread) return;
  HttpMsg* http = HttpMsg::getInstance();
  const QString mainUrl = KVRConfig::getInstance()->getMainUrl();
  g_cacheId.thread = QThread::create([http, mainUrl] { g_cacheId.reply = requestCacheId(http, mainUrl); });
  g_cacheId.thread->start();
  // A start that ends before the cache step (an update installed at start) lets it finish
  // first; the request is bounded by its time limit.
  kvr::addExitHook([] {
    if (g_cacheId.thread) g_cacheId.thread->wait();
  });
}

void initClearCache() {
  KVRConfig* config = KVRConfig::getInstance();
  DirHelper* dirs = DirHelper::getInstance();
  const CacheId guid = takeCacheId(config->getMainUrl());
  if (guid.tooLarge) {
    // Not a cache id: the stored one and the cache stay as they are.
    appLog()->otherError(QStringLiteral("启动：H5缓存标识过长，保留原值"));
  } else if (guid.text != config->getH5Guid()) {
    if (rmDir(dirs->cefCachePath() + QStringLiteral("/Cache")))
      appLog()->otherInfo(QStringLiteral("清理H5缓存成功"));
    else
      appLog()->otherError(QStringLiteral("清理H5缓存失败"));
    config->setH5Guid(guid.text);
  }
  const QString current = dirs->getCurrentDirPath();
  if (config->getClearBrowserFlag()) {
    if (rmDir(dirs->cefCachePath())) {
      appLog()->otherInfo(QStringLiteral("清理缓存成功"));
      config->setClearBrowserStatus(false);
    } else {
      appLog()->otherError(QStringLiteral("清理缓存失败"));
    }
    rmDir(current + QStringLiteral("/cache"));
  }
  if (QFileInfo(current + QStringLiteral("/QtWebEngine")).isDir()) {
    rmDir(current + QStringLiteral("/cache"));
    rmDir(current + QStringLiteral("/QtWebEngine"));
  }
}

namespace {
// QML shares the native instance; the engine must never delete it.
template <typename T>
QObject* sharedSingleton(QQmlEngine*, QJSEngine*) {
  QObject* instance = T::getInstance();
  QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
  return instance;
}
}  // namespace

void registerAOSObject() {
  // Listener order: ScreenshotController, TSpdlogUpload, AudioDataDispatcherController, KVRUpdate.
  KVRAosController* storage = KVRAosController::getInstance();
  storage->addObject(ScreenshotController::getInstance());
  storage->addObject(TSpdlogUpload::getInstance());
  storage->addObject(AudioDataDispatcherController::getInstance());
  storage->addObject(KVRUpdate::getInstance());
}

bool checkUpdateAtStart(KVRUpdate* update) {
  if (!update) update = KVRUpdate::getInstance();
  if (!update->needUpdateAndHavePack()) return false;
  UpdateDownloadDialog dialog(nullptr, 0, update);
  return dialog.exec() == UpdateDownloadDialog::Install;
}

RtcProviders initRtc(QQuickView& view) {
  RtcProviders providers;
  appLog()->otherInfo(QStringLiteral("启动：初始化A声道"));
  providers.ilive = new KVRILive();  // lives until the process ends
  view.rootContext()->setContextProperty(QStringLiteral("iliveEngine"), providers.ilive);
  appLog()->otherInfo(QStringLiteral("启动：初始化B声道"));
  providers.agora = new KVRAgora();  // lives until the process ends
  view.rootContext()->setContextProperty(QStringLiteral("agoraEngine"), providers.agora);
  appLog()->otherInfo(QStringLiteral("启动：初始化C声道"));
  providers.trtc = new KVRTRtc();  // lives until the process ends
  view.rootContext()->setContextProperty(QStringLiteral("trtcEngine"), providers.trtc);
  appLog()->otherInfo(QStringLiteral("启动：初始化D声道"));
  providers.zego = new KVRZgRtc();  // lives until the process ends
  view.rootContext()->setContextProperty(QStringLiteral("zgRtcEngine"), providers.zego);
  return providers;
}

void initRecord(const QQuickView& view, const RtcProviders& providers) {
  // The first use builds the recording threads.
  if (providers.ilive) {
    providers.ilive->SetMicCallback(AudioDataDispatcherController::SendMicData);
    providers.ilive->SetSpeakerCallback(AudioDataDispatcherController::SendSpeakerData);
  }
  if (providers.agora) {
    providers.agora->SetMicCallback(AudioDataDispatcherController::SendMicData);
    providers.agora->SetSpeakerCallback(AudioDataDispatcherController::SendSpeakerData);
  }
  if (providers.trtc) {
    providers.trtc->SetMicCallback(AudioDataDispatcherController::SendMicData);
    providers.trtc->SetSpeakerCallback(AudioDataDispatcherController::SendSpeakerData);
  }
  if (providers.zego) {
    providers.zego->SetMicCallback(AudioDataDispatcherController::SendMicData);
    providers.zego->SetSpeakerCallback(AudioDataDispatcherController::SendSpeakerData);
  }
  view.rootContext()->setContextProperty(QStringLiteral("recordDispatcher"),
                                         AudioDataDispatcherController::getInstance());
}

void registerQMLType() {
  qmlRegisterType<BCQmlRenderView>("BCQmlRenderView", 1, 0, "BCQmlRenderView");
  qmlRegisterType<MicVolumeView>("MicVolumeView", 1, 0, "MicVolumeView");
  qmlRegisterType<XImageView>("cpu.macRender.image", 1, 0, "XImageView");
  qmlRegisterSingletonType<BCDevice>("BCDevice", 1, 0, "BCDevice", sharedSingleton<BCDevice>);
  qmlRegisterSingletonType<KVRMsgId>("KVRMsgId", 1, 0, "KVRMsgId", sharedSingleton<KVRMsgId>);
  qmlRegisterSingletonType<KVRUserInfo>("KVRUserInfo", 1, 0, "KVRUserInfo", sharedSingleton<KVRUserInfo>);
  qmlRegisterSingletonType<H5DownloadHelper>("H5DownloadHelper", 1, 0, "H5DownloadHelper",
                                             sharedSingleton<H5DownloadHelper>);
}

void registerCPPObject(QQuickView& view) {
  QQmlContext* context = view.rootContext();
  context->setContextProperty(QStringLiteral("cppLog"), TSpdlog::getInstance());
  // The filter is a widget: it needs the widget application the program runs (harnesses
  // without one go without it).
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    auto* nativeEvent = new NativeEvent();  // lives until the process ends
    QCoreApplication::instance()->installNativeEventFilter(nativeEvent);
    context->setContextProperty(QStringLiteral("cppEvent"), nativeEvent);
  }
  context->setContextProperty(QStringLiteral("cppTool"), Tools::getInstance());
  QMLNotify::getInstance()->setLogUploader([] { TSpdlogUpload::getInstance()->uploadLog(); });
  QMLNotify::getInstance()->setUpdateChecker([] { KVRUpdate::getInstance()->manualUpdateCheck(); });
  context->setContextProperty(QStringLiteral("cppNotify"), QMLNotify::getInstance());
  context->setContextProperty(QStringLiteral("cppConfigFile"), KVRConfig::getInstance());
  context->setContextProperty(QStringLiteral("cppDir"), DirHelper::getInstance());
  QMLNotify::getInstance()->setScreenshotTaker([] { ScreenshotController::getInstance()->onAllScreenshot(); });
  QMLNotify::getInstance()->setUploadingDialog([] {
    uploadProgressDialog dialog;
    dialog.exec();
    return true;
  });
  context->setContextProperty(QStringLiteral("cppLockScreen"), LockScreen::getInstance());
  context->setContextProperty(QStringLiteral("cppGenerate"), BCDevice::getInstance()->getGenerate());
}

void initDevices(const MediaDevice::SystemLists* prefetched) {
  // Each choice re-reads every list; one reading serves the whole step.
  std::optional<MediaDevice::Snapshot> oneReading;
  if (prefetched)
    oneReading.emplace(*prefetched);
  else
    oneReading.emplace();
  KVRConfig* config = KVRConfig::getInstance();
  BCDevice* device = BCDevice::getInstance();
  if (config->getCameraIndex() == -1) device->setDefaultCameraDevice();
  if (config->getMicIndex() == -1) device->setDefaultMicDevice();
  if (config->getSpeakerIndex() == -1) device->setDefaultSpeakerDevice();
}

void endTransfers() {
  KVRAosController::getInstance()->abortAll(2000);
  TSpdlogUpload::getInstance()->abandonUploads(2000);
}

void appColse(const QQuickView& view) {
  if (QObject* root = findRoot(view)) QMetaObject::invokeMethod(root, "closeQML");
}

void onFocusWindowChanged(const QQuickView& view, QWindow* window) {
  // While locked, only the class windows take focus reactions.
  if (LockScreen::getInstance()->getIsLockScreen()) {
    const QString name = window ? window->objectName() : QString();
    if (name != QLatin1String("root_cef") && name != QLatin1String("m_videoViewLoader") &&
        name != QLatin1String("root"))
      return;
  }
  QObject* root = findRoot(view);
  if (!window || !root) return;
  if (KVRConfig::getInstance()->isMimi()) return;
  QMetaObject::invokeMethod(root, "rootActive", Q_ARG(QVariant, QVariant(window->objectName())));
}

void onNativeWindowFocus(const QQuickView& view, bool hasFocus) {
  QObject* root = findRoot(view);
  if (!root) return;
  if (hasFocus)
    QMetaObject::invokeMethod(root, "rootActive", Q_ARG(QVariant, QVariant(QStringLiteral("root"))));
  else
    QMetaObject::invokeMethod(root, "rootInactive");
}

QString startTimeLine(qint64 elapsedMs) { return QStringLiteral("K_V_R_S app_start_time %1").arg(elapsedMs); }

QSurfaceFormat shellViewFormat(QSurfaceFormat format) {
  format.setDepthBufferSize(0);
  format.setStencilBufferSize(0);
  return format;
}

void showTitleBarContentAfterFirstFrame(QQuickView& view, int fallbackMs) {
  QObject* shell = view.rootObject();
  if (!shell) return;
  auto* bar = shell->findChild<QQuickWindow*>(QStringLiteral("root"));
  // Lives until the content shows; the connections end with it.
  auto* pending = new QObject(shell);
  auto show = [shell, pending] {
    shell->setProperty("titleContentShown", true);
    pending->deleteLater();
  };
  if (!bar) {
    show();
    return;
  }
  // The signal comes from the render thread: the content is shown from this one.
  QObject::connect(bar, &QQuickWindow::frameSwapped, pending, show, Qt::QueuedConnection);
  QTimer::singleShot(fallbackMs, pending, show);
}

void openFirstBrowser(QCefContext& context, QCefView& cefView, QQuickView& view, QWindow* rootCef) {
  QSize size = rootCef ? rootCef->geometry().size() : QSize();
  if (size.isEmpty()) {
    const QRect screen = view.screen() ? view.screen()->availableGeometry() : QRect(0, 0, 1280, 800);
    size = QSize(qMin(1280, screen.width()), qMin(800, screen.height() - 30));
  }
  CefRefPtr<QCefClient> client = context.app()->addBrowser(nullptr, QStringLiteral("QCefView"), false,
                                                           KVRConfig::getInstance()->getMainUrl(), size.width(),
                                                           size.height(), 0, 0);
  cefView.init(client, &view, &context);
}

std::unique_ptr<QQmlComponent> precompileQml(QQuickView& view, const QUrl& source) {
  return std::make_unique<QQmlComponent>(view.engine(), source, QQmlComponent::Asynchronous);
}
