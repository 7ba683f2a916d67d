/*
 * Lays out the start-up picture entirely in the constructor, scaled by the zoom factor and kept
 * above other windows; the owner shows and closes it.
 */
#include "LoadingDialog.h"

#include <QGuiApplication>
#include <QScreen>

#include "Tools_QWidget.h"
#include "ui_LoadingDialog.h"

LoadingDialog::LoadingDialog(QWidget* parent) : QDialog(parent), ui(new Ui::LoadingDialog) {
  ui->setupUi(this);
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_TranslucentBackground);
  const double zoom = Tools_QWidget::getInstance()->getZoomFactor(0);
  setFixedSize(static_cast<int>(350 * zoom), static_cast<int>(300 * zoom));

  // Centred on the first screen of the list; its origin is deliberately not added.
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (!screens.isEmpty()) {
    const QSize screen = screens.first()->size();
    // Needs the fixed size set above: 350 by 300 on a 1920 by 1080 screen lands at (785, 390).
    move((screen.width() - width()) / 2, (screen.height() - height()) / 2);
  }
}

LoadingDialog::~LoadingDialog() { delete ui; }
