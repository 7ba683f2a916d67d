// Qt Quick Test main: a temporary HOME, the compiled-in QML resources, recording fakes as
// context properties, and a failing exit code when the QML engine reported any warning.
#include <cstdio>

#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

#include "BCQmlRenderView.h"
#include "KvrQmlResources.h"
#include "XImageView.h"
#ifdef KVR_QML_REAL_CONFIG
#include "KVRConfig.h"
#endif

namespace {
int g_qmlWarnings = 0;

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    QObject::connect(engine, &QQmlEngine::warnings, [](const QList<QQmlError>& errors) {
      for (const QQmlError& e : errors) {
        ++g_qmlWarnings;
        std::fprintf(stderr, "QML WARNING (fails the test): %s\n", qPrintable(e.toString()));
      }
    });
    // The shared call log first, so that every other fake can record into it.
    const QStringList dirs = QStringLiteral(KVR_QML_FAKES_DIRS).split(QLatin1Char('|'), Qt::SkipEmptyParts);
    QStringList files;
    for (const QString& d : dirs)
      for (const QString& f : QDir(d).entryList({QStringLiteral("*.qml")}, QDir::Files, QDir::Name))
        files << QDir(d).filePath(f);
    std::stable_sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
      return QFileInfo(a).baseName() == QLatin1String("fakeLog") && QFileInfo(b).baseName() != QLatin1String("fakeLog");
    });
    for (const QString& file : files) {
      QQmlComponent component(engine, QUrl::fromLocalFile(file));
      QObject* fake = component.create(engine->rootContext());
      if (!fake) {
        ++g_qmlWarnings;
        std::fprintf(stderr, "fake %s failed: %s\n", qPrintable(file), qPrintable(component.errorString()));
        continue;
      }
      fake->setParent(engine);
      engine->rootContext()->setContextProperty(QFileInfo(file).baseName(), fake);
    }
#ifdef KVR_QML_REAL_CONFIG
    // The real settings store (in the temporary HOME) in place of the recording fake.
    engine->rootContext()->setContextProperty(QStringLiteral("cppConfigFile"), KVRConfig::getInstance());
#endif
  }
};
}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home(QDir::tempPath() + QStringLiteral("/kvr-qmltest-XXXXXX"));
  if (!home.isValid()) return 2;
  const QByteArray h = home.path().toLocal8Bit();
  qputenv("HOME", h);
  qputenv("XDG_CONFIG_HOME", h + "/.config");
  qputenv("XDG_DATA_HOME", h + "/.local/share");
  qputenv("XDG_CACHE_HOME", h + "/.cache");
  kvr::initQmlResources();
  // The video items, under the names start-up registers them with.
  qmlRegisterType<BCQmlRenderView>("BCQmlRenderView", 1, 0, "BCQmlRenderView");
  qmlRegisterType<XImageView>("cpu.macRender.image", 1, 0, "XImageView");
  Setup setup;
  int rc = quick_test_main_with_setup(argc, argv, KVR_QML_TEST_NAME, KVR_QML_TEST_DIR, &setup);
  if (g_qmlWarnings > 0) {
    std::fprintf(stderr, "%d QML warning(s): failing\n", g_qmlWarnings);
    if (rc == 0) rc = 1;
  }
  return rc;
}

#include "QuickTestMain.moc"
