/*
 * Drives a frameless update dialog whose stacked page is picked by the mode passed in. The
 * constructor builds the widgets, then scales, styles, fills and wires them from the update
 * object. A download click shows the progress bar and hands over to the update object; the
 * progress, finished and failed slots then bring the widgets back in step. A finished download
 * goes straight on to the same install step as the install button, which opens the package and
 * quits the program.
 */
#include "UpdateDownloadDialog.h"

#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <QUrl>

#include "KVRMessageBox.h"
#include "KVRUpdate.h"
#include "TSpdlog.h"
#include "Tools_QWidget.h"
#include "ui_updatedownloaddialog.h"

namespace {
// The %1 is the font size in pixels, filled in by arg() in initForm().
const char* const kRedButton =
    "QPushButton{background:#F26355;border-radius:4px;font-family: SimHei;font-size: %1px;color:#FFFFFF;"
    "text-align:center;}"
    "QPushButton:hover{background:#FF7D71;}"
    "QPushButton:pressed{background:#D44D44;}"
    "QPushButton:disabled{background:#F9B1AA;}";
const char* const kWhiteButton =
    "QPushButton{background:#FFFFFF;border:1px solid #DDDDDD;border-radius:4px;font-family: SimHei;"
    "font-size: %1px;color:#414141;text-align:center;}"
    "QPushButton:hover{background:#EEEEEE;}"
    "QPushButton:pressed{background:rgba(242,99,85,0.10);color:#F26355;}";
}  // namespace

UpdateDownloadDialog::UpdateDownloadDialog(QWidget* parent, int mode, KVRUpdate* update)
    : QDialog(parent), ui(new Ui::UpdateDownloadDialog), m_update(update ? update : KVRUpdate::getInstance()) {
  // setupUi() creates the widgets that initForm() and the page switch use, so it must run first.
  ui->setupUi(this);
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setWindowTitle(QStringLiteral("版本更新"));
  setAttribute(Qt::WA_TranslucentBackground);
  initForm();
  ui->stackedWidget->setCurrentIndex(mode);
}

UpdateDownloadDialog::~UpdateDownloadDialog() { delete ui; }

void UpdateDownloadDialog::initForm() {
  // Lengths are cut to whole pixels, not rounded: at a zoom of 1.25 the font is 14 * 1.25 = 17.5,
  // so 17, and a button height of 35 becomes 43.
  const double z = Tools_QWidget::getInstance()->getZoomFactor(0);
  const int f = static_cast<int>(14 * z);
  auto scaled = [z](int length) { return static_cast<int>(length * z); };

  setFixedSize(scaled(400), scaled(300));
  ui->btnClose->setFixedSize(scaled(20), scaled(20));
  ui->label->setFixedSize(scaled(20), scaled(20));
  ui->label_2->setFixedSize(scaled(56), scaled(20));
  for (QWidget* button : {ui->btnInstall, ui->btnQ, ui->btnDown, ui->btnGo}) button->setFixedSize(scaled(90), scaled(35));

  ui->label->setStyleSheet(
      QStringLiteral("background: #F26355;border-radius: 4px;font-family: SimHei;font-size: %1px;color: #FFFFFF;").arg(f));
  ui->label_2->setStyleSheet(QStringLiteral("font-family: SimHei;font-size: %1px;color: #333333;").arg(f));
  const QString headline =
      QStringLiteral("font-family: SimHei;font-size: %1px;color: #333333;font-weight:bold;margin-left:2px;").arg(f);
  ui->label_3->setStyleSheet(headline);
  ui->label_5->setStyleSheet(headline);
  ui->label_4->setStyleSheet(QStringLiteral("font-family: SimHei;font-size: %1px;").arg(f));
  const QString notes = QStringLiteral("border:none;font-family: SimHei;font-size: %1px;color: #666666;").arg(f);
  ui->textBrowser->setStyleSheet(notes);
  ui->textBrowser_2->setStyleSheet(notes);
  ui->btnInstall->setStyleSheet(QString::fromLatin1(kRedButton).arg(f));
  ui->btnDown->setStyleSheet(QString::fromLatin1(kRedButton).arg(f));
  ui->btnQ->setStyleSheet(QString::fromLatin1(kWhiteButton).arg(f));
  ui->btnGo->setStyleSheet(QString::fromLatin1(kWhiteButton).arg(f));

  ui->progressBar->hide();
  auto* shadow = new QGraphicsDropShadowEffect(ui->widget);
  shadow->setOffset(1, 1);
  shadow->setColor(QColor(246, 246, 246));
  shadow->setBlurRadius(5);
  // The widget takes ownership of the effect, so the destructor needs no delete for it.
  ui->widget->setGraphicsEffect(shadow);

  ui->label_3->setText(m_update->labelStr());
  ui->label_5->setText(m_update->labelStr());
  ui->label_4->setText(m_update->labelStr());
  // Release notes come from the service; links are not followed inside the dialog.
  ui->textBrowser->setOpenLinks(false);
  ui->textBrowser_2->setOpenLinks(false);
  // setText() detects whether the notes are HTML or plain text.
  ui->textBrowser->setText(m_update->UpdateContent());
  ui->textBrowser_2->setText(m_update->UpdateContent());

  connect(ui->btnInstall, &QPushButton::clicked, this, &UpdateDownloadDialog::startInstall);
  connect(ui->btnDown, &QPushButton::clicked, this, &UpdateDownloadDialog::onDownPack);
  connect(ui->btnGo, &QPushButton::clicked, this, &UpdateDownloadDialog::onOpenurl);
  connect(ui->btnClose, &QPushButton::clicked, this, [this] { done(Decline); });
  connect(ui->btnQ, &QPushButton::clicked, this, [this] { done(Decline); });
}

// QDialog's own reject() would end exec() with 0; going through done() keeps the result at 11.
void UpdateDownloadDialog::reject() { done(Decline); }

// The button is disabled before the download starts, so a second click cannot start another. Only
// onDownloadFinished() and onDownloadFailed() enable it again.
void UpdateDownloadDialog::onDownPack() {
  ui->label_5->setText(m_update->labelStr());
  ui->progressBar->show();
  ui->btnDown->setEnabled(false);
  m_update->downloadPackFile();
}

void UpdateDownloadDialog::onSetProgress(int nvalue) { ui->progressBar->setValue(nvalue); }

void UpdateDownloadDialog::onDownloadFinished() {
  ui->progressBar->hide();
  ui->btnDown->setEnabled(true);
  startInstall();
}

void UpdateDownloadDialog::onDownloadFailed() {
  ui->progressBar->hide();
  // A retry shows the same bar again, so it must not start at the old percentage.
  ui->progressBar->setValue(0);
  ui->label_5->setText(QStringLiteral("安装包下载失败，请重试或去浏览器下载"));
  ui->btnDown->setEnabled(true);
}

void UpdateDownloadDialog::onOpenurl() {
  // The address comes from the service: only a web page goes to the browser.
  const QUrl url(m_update->downloadUrl(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
    TSpdlog::getInstance()->otherError(QStringLiteral("更新：下载地址不是https地址，不打开"));
    return;
  }
  m_update->opener()(url);
}

void UpdateDownloadDialog::startInstall() {
  // The && keeps the opener from being called until the package is ready.
  const bool opened =
      m_update->packageReady() && m_update->opener()(QUrl::fromLocalFile(m_update->getPackagePath()));
  if (!opened) {
    // Quitting now would leave the user with neither the old client nor the new one.
    TSpdlog::getInstance()->otherError(QStringLiteral("更新：安装包无法打开"));
    KVRMessageBox box(KVRMessageBox::BOXTYPE_OK, QStringLiteral("安装包无法打开，请稍后重试或去浏览器下载"), this);
    box.exec();
    return;
  }
  TSpdlog::getInstance()->otherInfo(QStringLiteral("更新：已打开安装包，退出程序"));
  // quit() asks the event loops to end and returns, so done() still runs and exec() gives 10.
  QCoreApplication::quit();
  done(Install);
}

void UpdateDownloadDialog::paintEvent(QPaintEvent*) {
  // Lets the style sheets paint the dialog itself under the translucent background.
  QStyleOption opt;
  opt.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &opt, &painter, this);
}

void UpdateDownloadDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  m_dragging = true;
  // Both points stay fixed during a drag. With a press at (500,300) and the corner at (400,200),
  // moving to (530,310) puts the corner at (430,210).
  m_pressGlobal = event->globalPos();
  m_pressTopLeft = frameGeometry().topLeft();
}

void UpdateDownloadDialog::mouseMoveEvent(QMouseEvent* event) {
  // Move events report held buttons through buttons(); button() is always NoButton there.
  if (!m_dragging || !(event->buttons() & Qt::LeftButton)) return;
  move(m_pressTopLeft + (event->globalPos() - m_pressGlobal));
}

void UpdateDownloadDialog::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) m_dragging = false;
}
