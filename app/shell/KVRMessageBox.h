/*
 * A modal-capable dialog whose type selects the button's label and whose drag state lasts from
 * left press to left release.
 */
#pragma once

#include <QDialog>
#include <QPoint>

namespace Ui {
class KVRMessageBox;
}

// Borderless, draggable message box with one button, shown while no QML window exists.
class KVRMessageBox : public QDialog {
  Q_OBJECT

 public:
  enum BOXTYPE { BOXTYPE_OK = 0, BOXTYPE_QUIT = 1 };

  KVRMessageBox(BOXTYPE type, const QString& text, QWidget* parent = nullptr);
  ~KVRMessageBox() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Owned: created in the constructor and deleted in the destructor.
  Ui::KVRMessageBox* ui;
  // Meaningful only while m_dragging is true, like the frame position below.
  QPoint m_pressGlobal;
  QPoint m_pressFrameTopLeft;
  bool m_dragging = false;
};
