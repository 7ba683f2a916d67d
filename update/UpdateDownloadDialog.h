#pragma once

#include <QDialog>
#include <QPoint>

namespace Ui {
class UpdateDownloadDialog;
}
class KVRUpdate;

// The update dialog: package ready (mode 0), up to date (mode 1) or download (mode 2).
// exec() gives 10 when the installation starts and 11 when the user closes or declines.
class UpdateDownloadDialog : public QDialog {
  Q_OBJECT

 public:
  enum Result { Install = 10, Decline = 11 };

  // The update object defaults to the process-wide one.
  UpdateDownloadDialog(QWidget* parent, int mode, KVRUpdate* update = nullptr);
  ~UpdateDownloadDialog() override;

 public slots:
  void startInstall();
  void onDownPack();
  void onOpenurl();
  void onSetProgress(int nvalue);
  void onDownloadFinished();
  void onDownloadFailed();
  // Escape declines like the close button.
  void reject() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void initForm();

  Ui::UpdateDownloadDialog* ui;
  KVRUpdate* m_update;
  bool m_dragging = false;
  QPoint m_pressGlobal;
  QPoint m_pressTopLeft;
};
