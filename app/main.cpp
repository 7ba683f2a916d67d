// The start-up sequence of the client; each step is one call.
#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QQmlContext>
#include <QQuickView>

#include "DirHelper.h"
#include "ExitHooks.h"
#include "KVRConfig.h"
#include "StartupSteps.h"
#include "TSpdlog.h"
#include "TerminationSignals.h"
#include "Version.h"

int main(int argc, char** argv) {
  QElapsedTimer startClock;
  startClock.start();

  QCoreApplication::setOrganizationName(QString::fromLatin1(kvr::kOrganisationName));
  QCoreApplication::setOrganizationDomain(QString::fromLatin1(kvr::kOrganisationDomain));
  QCoreApplication::setApplicationName(QString::fromLatin1(kvr::kApplicationName));

  initKVRLog();
  TSpdlog* log = TSpdlog::getInstance();

  const QString versionLine =
      QStringLiteral("KelvorinAPP启动,version:") + QLatin1String(kvr::kVersion) + QStringLiteral(" id:") + QLatin1String(kvr::buildId());
  log->otherInfo(versionLine);
  TSpdlog::getInstance("systemStatus")->otherInfo(versionLine);

  log->otherInfo(QStringLiteral("启动：检查Mac型号"));
  check_hardwareVersion();

  log->otherInfo(QStringLiteral("启动：设置GPU选项"));
  std::vector<char*> args = configWebParam(argc, argv);

  log->otherInfo(QStringLiteral("启动：创建程序实例"));
  int appArgc = static_cast<int>(args.size());
  QApplication app(appArgc, args.data(), QT_VERSION);
  QApplication::setQuitOnLastWindowClosed(true);
  addApplicationFont();

  log->otherInfo(QStringLiteral("启动：设置全局字体"));
  QFont font = QApplication::font();
  font.setFamily(QStringLiteral("黑体"));
  QApplication::setFont(font);

  log->otherInfo(QStringLiteral("启动：加载翻译文件"));
  addTranslation(app);

  log->otherInfo(QStringLiteral("启动：清理H5缓存"));
  initClearCache();

  log->otherInfo(QStringLiteral("启动：初始化qml对象"));
  QQuickView view;
  QObject::connect(&view, &QQuickWindow::sceneGraphInitialized,
                   [] { TSpdlog::getInstance()->otherInfo(QStringLiteral("启动：qml对象启动成功")); });
  view.setFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowTransparentForInput |
                Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint | Qt::NoDropShadowWindowHint);
  view.setColor(QColor(QStringLiteral("transparent")));
  view.setTitle(QStringLiteral("Kelvorin"));
  view.rootContext()->setContextProperty(QStringLiteral("cppWindow"), &view);
  view.rootContext()->setContextProperty(QStringLiteral("KVRcppWindow"), &app);

  log->otherInfo(QStringLiteral("启动：向QML中注册C++组件"));
  registerQMLType();
  registerCPPObject(view);

  view.show();

  QObject::connect(&app, &QCoreApplication::aboutToQuit, [&view] {
    TSpdlog::getInstance()->otherInfo(QStringLiteral("qpp->qml:receieve signal app quit"));
    view.close();
    appColse(view);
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
