// The start-up sequence of the client; each step is one call.
#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QWindow>

#include "Deployment.h"
#include "DevicePrefetch.h"
#include "DirHelper.h"
#include "ExitHooks.h"
#include "KVRConfig.h"
#include "KVRMessageBox.h"
#include "KvrQmlResources.h"
#include "LoadingDialog.h"
#include "NetworkTest.h"
#include "LockScreen.h"
#include "QCefContext.h"
#include "QCefView.h"
#include "StartupSteps.h"
#include "TSpdlog.h"
#include "TSpdlogUpload.h"
#include "TerminationSignals.h"
#include "Version.h"

int main(int argc, char** argv) {
  kvr::initQmlResources();
  QElapsedTimer startClock;
  startClock.start();

  QCoreApplication::setOrganizationName(QString::fromLatin1(kvr::kOrganisationName));
  QCoreApplication::setOrganizationDomain(QString::fromLatin1(kvr::kOrganisationDomain));
  QCoreApplication::setApplicationName(QString::fromLatin1(kvr::kApplicationName));

  initKVRLog();
  TSpdlog* log = TSpdlog::getInstance();

  log->otherInfo(QStringLiteral("启动：初始化cef"));
  auto* cefContext = new QCefContext();  // lives until the process ends
  if (cefContext->initCef(argc, argv) >= 0) {
    log->otherError(QStringLiteral("启动：初始化cef失败"));
    {
      // No application object exists yet; the box needs a widget one of its own.
      int boxArgc = argc;
      QApplication boxApp(boxArgc, argv);
      KVRMessageBox box(KVRMessageBox::BOXTYPE_OK,
                        QCoreApplication::translate("KVRMessageBox", "kelvorin app startup failure!"));
      box.exec();
    }
    kvr::runExitHooks();
    return 0;
  }
  DevicePrefetch devicePrefetch;

  const QString versionLine =
      QStringLiteral("KelvorinAPP启动,version:") + QLatin1String(kvr::kVersion) + QStringLiteral(" id:") + QLatin1String(kvr::buildId());
  log->otherInfo(versionLine);
  TSpdlog::getInstance("systemStatus")->otherInfo(versionLine);

  log->otherInfo(QStringLiteral("启动：检查Mac型号"));
  check_hardwareVersion();

  log->otherInfo(QStringLiteral("启动：设置GPU选项"));
  std::vector<char*> args = configWebParam(argc, argv);

  log->otherInfo(QStringLiteral("启动：创建程序实例"));
  int appArgc = static_cast<int>(args.size()) - 1;  // the copy ends with a null pointer
  QApplication app(appArgc, args.data(), QT_VERSION);
  // The device lists take a while to read (the sound system probes every device): read them
  // while the windows are made; the device step takes them. Not before the application object:
  // the worker loads Qt's audio and camera plugins, and doing so while the application object is
  // being built can hang the start.
  devicePrefetch.start();
  QApplication::setQuitOnLastWindowClosed(true);
  addApplicationFont();

  log->otherInfo(QStringLiteral("启动：设置全局字体"));
  QFont font = QApplication::font();
  font.setFamily(QStringLiteral("黑体"));
  QApplication::setFont(font);

  prefetchCacheId();  // its round trip overlaps the update check and the loading dialog

  log->otherInfo(QStringLiteral("启动：加载翻译文件"));
  addTranslation(app);

  log->otherInfo(QStringLiteral("启动：注册OSS回调"));
  registerAOSObject();

  log->otherInfo(QStringLiteral("启动：检查软件更新"));
  if (checkUpdateAtStart()) {
    kvr::runExitHooks();
    return 1;
  }

  log->otherInfo(QStringLiteral("启动：显示启动中动画"));
  LoadingDialog loading;
  loading.show();

  log->otherInfo(QStringLiteral("启动：清理H5缓存"));
  initClearCache();

  log->otherInfo(QStringLiteral("启动：初始化qml对象"));
  QQuickView view;
  QObject::connect(&view, &QQuickWindow::sceneGraphInitialized,
                   [] { TSpdlog::getInstance()->otherInfo(QStringLiteral("启动：qml对象启动成功")); });
  view.setFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowTransparentForInput |
                Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint | Qt::NoDropShadowWindowHint);
  view.setColor(QColor(QStringLiteral("transparent")));
  // The shell view draws nothing itself (root_father is hidden; every surface is a window of its
  // own): no screen-sized depth and stencil buffers behind its transparent clear.
  view.setFormat(shellViewFormat(view.requestedFormat()));
  view.setTitle(QStringLiteral("Kelvorin"));
  view.rootContext()->setContextProperty(QStringLiteral("cppWindow"), &view);
  view.rootContext()->setContextProperty(QStringLiteral("KVRcppWindow"), &app);

  const RtcProviders providers = initRtc(view);

  log->otherInfo(QStringLiteral("启动：初始化音频录制"));
  initRecord(view, providers);

  log->otherInfo(QStringLiteral("启动：向QML中注册C++组件"));
  registerQMLType();
  registerCPPObject(view);
  // The shell's QML compiles on Qt's loader thread while the next steps run (the device step
  // waits for the device lists); the load step then creates it from the compiled file.
  const QUrl shellSource(QStringLiteral("qrc:/kvr_controls/KVRWindow.qml"));
  std::unique_ptr<QQmlComponent> shellCompiling = precompileQml(view, shellSource);

  log->otherInfo(QStringLiteral("启动：上传启动日记"));
  TSpdlogUpload::getInstance()->uploadLog();

  log->otherInfo(QStringLiteral("启动：开始网络测试"));
  NetworkTestController::getInstance()->startPing();

  log->otherInfo(QStringLiteral("启动：初始化麦克风、扬声器、摄像头设备"));
  const MediaDevice::SystemLists deviceLists = devicePrefetch.take();
  initDevices(&deviceLists);

  log->otherInfo(QStringLiteral("启动：给锁屏类窗口句柄"));
  LockScreen::getInstance()->setQWindow(&view);

  auto* cefView = new QCefView();  // lives until the process ends
  view.rootContext()->setContextProperty(QStringLiteral("cppCef"), cefView);

  log->otherInfo(QStringLiteral("启动：加载qml"));
  view.rootContext()->setContextProperty(QStringLiteral("kvrMobileBase"),
                                         Deployment::instance().value(QStringLiteral("Web/MobileBase")));
  // The About dialog's home page, contact number and notice.
  for (const char* key : {"HomePage", "ContactPhone", "MakerNotice"})
    view.rootContext()->setContextProperty(QStringLiteral("kvrWeb") + QLatin1String(key),
                                           Deployment::instance().value(QStringLiteral("Web/") + QLatin1String(key)));
  view.rootContext()->setContextProperty(QStringLiteral("kvrTitleContentLater"), true);
  view.setSource(shellSource);
  shellCompiling.reset();
  showTitleBarContentAfterFirstFrame(view);
  QWindow* rootCef =
      view.rootObject() ? view.rootObject()->findChild<QWindow*>(QStringLiteral("root_cef")) : nullptr;

  openFirstBrowser(*cefContext, *cefView, view, rootCef);

  view.show();
  // The shell view only carries the QML windows; without a compositor its transparent surface
  // is drawn opaque, so it stays beneath the browser window.
  view.lower();
  loading.close();

  QObject::connect(&app, &QCoreApplication::aboutToQuit, [&view] {
    TSpdlog::getInstance()->otherInfo(QStringLiteral("qpp->qml:receieve signal app quit"));
    view.close();
    appColse(view);
    endTransfers();
    TSpdlog::getInstance()->otherInfo(QStringLiteral("qpp->qml:complete app quit"));
    kvr::runExitHooks();
  });
  QObject::connect(&app, &QGuiApplication::focusWindowChanged,
                   [&view](QWindow* window) { onFocusWindowChanged(view, window); });
  QObject::connect(KVRConfig::getInstance(), &KVRConfig::sgAppLoatFocus,
                   [&view](bool hasFocus) { onNativeWindowFocus(view, hasFocus); });
  kvr::os::installTerminationHandler([] { QCoreApplication::quit(); });

  log->otherInfo(startTimeLine(startClock.elapsed()));
  log->otherInfo(QStringLiteral("启动：启动完成"));
  const int code = app.exec();
  kvr::runExitHooks();
  return code;
}
