#pragma once

#include <QDialog>

namespace Ui {
class LoadingDialog;
}

// Borderless picture shown while start-up builds the QML window.
class LoadingDialog : public QDialog {
  Q_OBJECT

 public:
  explicit LoadingDialog(QWidget* parent = nullptr);
  ~LoadingDialog() override;

 private:
  Ui::LoadingDialog* ui;
};
