#pragma once

#include <QDialog>

namespace Ui {
class uploadProgressDialog;
}
class AudioDataDispatcherController;

// Shown modally while recordings finish uploading when the user closes the window; closes
// itself when the last upload of the batch has finished.
class uploadProgressDialog : public QDialog {
  Q_OBJECT

 public:
  // The recording controller is a seam for tests; by default the process-wide one.
  explicit uploadProgressDialog(AudioDataDispatcherController* controller = nullptr, QWidget* parent = nullptr);
  ~uploadProgressDialog() override;

  QString labelText() const;
  int progressValue() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showInfo(int cur, int total);

  Ui::uploadProgressDialog* ui;
  AudioDataDispatcherController* m_controller;
  bool m_last = false;
};
