/*
 * Handles a download object purely through Qt's property and meta-object calls, so this code needs
 * no WebEngine type.
 */
#include "H5DownloadHelper.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QVariant>

H5DownloadHelper* H5DownloadHelper::getInstance() {
  static H5DownloadHelper* const instance = new H5DownloadHelper();  // never destroyed
  return instance;
}

H5DownloadHelper::H5DownloadHelper(SaveChooser chooser, QObject* parent)
    : QObject(parent), m_chooser(std::move(chooser)) {
  if (!m_chooser) {
    m_chooser = [](const QString& title, const QString& path, const QString& filter) {
      return QFileDialog::getSaveFileName(nullptr, title, path, filter);
    };
  }
}

void H5DownloadHelper::onDownloadRequested(QObject* download) {
  if (!download) return;
  const QString proposed = download->property("path").toString();
  // Only the part after the last dot counts: "notes.tar.gz" gives the filter "*.gz".
  const QString suffix = QFileInfo(proposed).suffix();
  const QString chosen = m_chooser(QStringLiteral("Save File"), proposed, QStringLiteral("*.") + suffix);
  // On cancel the download is left untouched, neither accepted nor refused here.
  if (chosen.isEmpty()) return;
  // Set before accepting, since the path is fixed once the download starts.
  download->setProperty("path", chosen);
  QMetaObject::invokeMethod(download, "accept");
}
