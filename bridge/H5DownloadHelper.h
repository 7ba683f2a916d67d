#pragma once

#include <functional>

#include <QObject>
#include <QString>

// Asks where to save a download of the QML web view and accepts it there.
class H5DownloadHelper : public QObject {
  Q_OBJECT
 public:
  // Returns the chosen file name, or an empty text when the user cancelled.
  using SaveChooser = std::function<QString(const QString& title, const QString& path, const QString& filter)>;

  static H5DownloadHelper* getInstance();

  // The chooser is a seam for tests; by default the native save dialog.
  explicit H5DownloadHelper(SaveChooser chooser = {}, QObject* parent = nullptr);

  // `download` carries a "path" property and an "accept" method.
  Q_INVOKABLE void onDownloadRequested(QObject* download);

 private:
  SaveChooser m_chooser;
};
