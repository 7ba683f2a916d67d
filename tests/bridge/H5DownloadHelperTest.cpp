#include <gtest/gtest.h>

#include "H5DownloadHelper.h"

namespace {
// Shaped like the QML web view's download request.
class FakeDownload : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString path MEMBER path)
 public:
  QString path;
  int accepted = 0;
  Q_INVOKABLE void accept() { ++accepted; }
};
}  // namespace

TEST(H5DownloadHelper, SavesWhereTheUserChoseOrLeavesTheDownload) {
  const struct {
    const char* name;
    QString chosen;
    QString finalPath;
    int accepted;
  } rows[] = {
      {"chosen", "/home/u/out.pdf", "/home/u/out.pdf", 1},
      {"cancelled", QString(), "/tmp/dl/report.final.pdf", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QStringList asked;
    H5DownloadHelper helper([&](const QString& title, const QString& path, const QString& filter) {
      asked << title << path << filter;
      return row.chosen;
    });
    FakeDownload download;
    download.path = "/tmp/dl/report.final.pdf";
    helper.onDownloadRequested(&download);
    EXPECT_EQ(asked, (QStringList{"Save File", "/tmp/dl/report.final.pdf", "*.pdf"}));
    EXPECT_EQ(download.path, row.finalPath);
    EXPECT_EQ(download.accepted, row.accepted);
  }
  H5DownloadHelper helper([](const QString&, const QString&, const QString&) { return QString("x"); });
  helper.onDownloadRequested(nullptr);  // nothing to do, no crash
}

#include "H5DownloadHelperTest.moc"
