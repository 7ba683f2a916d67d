/*
 * Collects the text of the compiled-in QML files and of the two dialog forms, pulls out each
 * picture path with a pattern and looks it up in the resources. A picture that is renamed or left
 * out of the resource list fails here instead of showing up blank.
 */
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>

#include "KvrQmlResources.h"
#include "TestEnv.h"

namespace {
QString readResource(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
}  // namespace

// Every picture the QML and the dialog forms name is compiled in and readable.
TEST(QmlResources, EveryNamedPictureResolves) {
  kvr::initQmlResources();
  ASSERT_TRUE(QFile::exists(QStringLiteral(":/kvr_controls/KVRWindow.qml")));

  QStringList sources;
  for (const char* tree : {":/kvr_controls", ":/controls"}) {
    QDirIterator it(QString::fromLatin1(tree), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) sources << readResource(it.next());
  }
  for (const char* form : {"/app/shell/KVRMessageBox.ui", "/app/shell/LoadingDialog.ui"}) {
    QFile f(kvr::test::sourceDir() + QLatin1String(form));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << form;
    sources << QString::fromUtf8(f.readAll());
  }

  const QRegularExpression picture(QStringLiteral(R"(images/[A-Za-z0-9_/.-]+\.(svg|png|jpg|webp))"));
  int seen = 0;
  for (const QString& text : sources) {
    auto matches = picture.globalMatch(text);
    while (matches.hasNext()) {
      // From "url(:/images/loading.svg)" the pattern takes "images/loading.svg", which becomes
      // ":/images/loading.svg".
      const QString path = QStringLiteral(":/") + matches.next().captured(0);
      ++seen;
      EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
      QImageReader reader(path);
      // Reading webp needs an optional Qt image plugin, so for those files existence is enough.
      if (!path.endsWith(QLatin1String(".webp"))) EXPECT_TRUE(reader.canRead()) << path.toStdString();
    }
  }
  // Without this, an empty scan would pass with nothing checked.
  EXPECT_GT(seen, 10);
}
