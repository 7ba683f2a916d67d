// Every text of the class windows reaches the user in Chinese: the texts lupdate finds in the
// QML each have a translation in the catalogue the client loads (Resources/lang_Chinese.qm).
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTranslator>
#include <QXmlStreamReader>

#include "TestEnv.h"

namespace {
// Runs lupdate over a fixed list of QML files, reads the context and source pairs back from the
// XML it writes, and looks each pair up in the compiled catalogue. The lookup needs both halves,
// so a text translated under another component still counts as missing. Failures of the extraction
// travel through the error string, which the test checks before it uses the list.
struct Text {
  QString context;
  QString source;
};

// The texts of the files, as lupdate finds them (context = the file's component name).
QList<Text> extracted(const QStringList& files, QString* error) {
  const QString ts = kvr::test::home() + QStringLiteral("/extracted.ts");
  QProcess lupdate;
  // Merged so that readAll() below also returns what lupdate prints to stderr.
  lupdate.setProcessChannelMode(QProcess::MergedChannels);
  lupdate.start(QStringLiteral(KVR_LUPDATE),
                QStringList{QStringLiteral("-silent")} + files + QStringList{QStringLiteral("-ts"), ts});
  if (!lupdate.waitForFinished(60000) || lupdate.exitCode() != 0) {
    *error = QString::fromUtf8(lupdate.readAll());
    return {};
  }
  QFile file(ts);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("no catalogue written");
    return {};
  }
  QList<Text> out;
  QXmlStreamReader xml(&file);
  // Kept across loop turns: a context's name comes once, ahead of its messages, so each later
  // source is paired with it until the next name.
  QString context;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == QLatin1String("name")) context = xml.readElementText();
    if (xml.name() == QLatin1String("source")) out.append({context, xml.readElementText()});
  }
  return out;
}
}  // namespace

TEST(Translations, EveryTextOfTheClassWindowsIsChinese) {
  const QString qml = kvr::test::sourceDir() + QStringLiteral("/qml/");
  const QStringList files{
      qml + "controls/AVideoView.qml",       qml + "controls/BCMsgBox.qml",      qml + "kvr_controls/KVR1V0.qml",
      qml + "kvr_controls/KVR1V1.qml",       qml + "kvr_controls/KVR1VMini.qml", qml + "kvr_controls/KVR1VN.qml",
      qml + "kvr_controls/KVRClassRoom.qml", qml + "kvr_controls/KVRWindow.qml", qml + "kvr_controls/KVREyeView.qml"};
  QString error;
  const QList<Text> texts = extracted(files, &error);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  // An empty list would pass the loop below without checking anything.
  ASSERT_GE(texts.size(), 10) << "lupdate found too few texts";

  QTranslator chinese;
  ASSERT_TRUE(chinese.load(kvr::test::resourcesDir() + QStringLiteral("/lang_Chinese.qm")));
  QStringList missing;
  for (const Text& t : texts) {
    const QString shown = chinese.translate(t.context.toUtf8().constData(), t.source.toUtf8().constData());
    // translate() gives an empty string for an unknown pair. A translation equal to its source is
    // reported too, so a text meant to stay the same, such as "OK", would fail here.
    if (shown.isEmpty() || shown == t.source) missing << t.context + QStringLiteral(": ") + t.source;
  }
  EXPECT_TRUE(missing.isEmpty()) << "shown untranslated:\n" << missing.join('\n').toStdString();
}
