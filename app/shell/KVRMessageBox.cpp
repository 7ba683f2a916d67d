/*
 * Builds a frameless dialog with one button, scales its parts by the zoom factor of screen 0, and
 * ends it with accept() when the button is clicked. The constructor does all the layout, text and
 * styling; paintEvent only draws the background. With no title bar to grab, the three mouse
 * handlers share the press point and the window position at that moment so the user can drag the
 * box.
 */
#include "KVRMessageBox.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

#include "Tools_QWidget.h"
#include "ui_KVRMessageBox.h"

namespace {
// The product is cut toward zero: 350 at a factor of 1.25 gives 437, not 438.
int zoomed(int length) { return static_cast<int>(length * Tools_QWidget::getInstance()->getZoomFactor(0)); }
}  // namespace

KVRMessageBox::KVRMessageBox(BOXTYPE type, const QString& text, QWidget* parent)
    : QDialog(parent), ui(new Ui::KVRMessageBox) {
  ui->setupUi(this);

  setFixedSize(zoomed(400), zoomed(210));
  ui->label->setFixedSize(zoomed(40), zoomed(40));
  ui->msg->setFixedWidth(zoomed(350));
  ui->pushButton->setFixedSize(zoomed(100), zoomed(40));

  ui->msg->setStyleSheet(QStringLiteral("font: %1pt").arg(12));
  ui->pushButton->setStyleSheet(
      QStringLiteral("border:1px solid rgb(221,221,221);                                  font: %1pt SimHei;                                  "
                     "qproperty-icon: url(:/images/tips/alert_ic_ok.svg);")
          .arg(12));

  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);

  ui->msg->setText(text);
  ui->msg->setWordWrap(true);
  ui->msg->setAlignment(Qt::AlignCenter);

  connect(ui->pushButton, &QPushButton::clicked, this, &QDialog::accept);

  switch (type) {
    case BOXTYPE_OK:
      ui->pushButton->setText(tr("OK"));
      break;
    case BOXTYPE_QUIT:
      ui->pushButton->setText(tr("quit"));
      break;
    default:
      break;  // the form's own text
  }

  auto* shadow = new QGraphicsDropShadowEffect(ui->widget);
  shadow->setOffset(1, 1);
  shadow->setColor(QColor(246, 246, 246));
  shadow->setBlurRadius(5);
  ui->widget->setGraphicsEffect(shadow);
}

KVRMessageBox::~KVRMessageBox() { delete ui; }

void KVRMessageBox::paintEvent(QPaintEvent*) {
  // Lets the dialog's style sheet paint under the translucent background.
  QStyleOption opt;
  opt.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &opt, &painter, this);
}

void KVRMessageBox::showEvent(QShowEvent* event) { QDialog::showEvent(event); }

void KVRMessageBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  m_dragging = true;
  m_pressGlobal = event->globalPos();
  m_pressFrameTopLeft = frameGeometry().topLeft();
}

void KVRMessageBox::mouseMoveEvent(QMouseEvent* event) {
  if (!m_dragging || !(event->buttons() & Qt::LeftButton)) return;
  // Measured from the press, not from the last move, so rounding cannot add up: a frame at (100,
  // 100) pressed at (150, 120) goes to (110, 105) when the pointer reaches (160, 125).
  move(m_pressFrameTopLeft + (event->globalPos() - m_pressGlobal));
}

void KVRMessageBox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) m_dragging = false;
}
