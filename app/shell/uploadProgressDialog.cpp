/*
 * Shows the recording controller's upload count and progress, and closes when the last upload
 * finishes. Counts pass through showInfo, which also notes whether the current upload is the last;
 * the finished signal closes the dialog only in that case. The constructor connects first and then
 * reads the current counts.
 */
#include "uploadProgressDialog.h"

#include <QTimer>

#include "AudioDataDispatcherController.h"
#include "ui_uploadProgressDialog.h"

uploadProgressDialog::uploadProgressDialog(AudioDataDispatcherController* controller, QWidget* parent)
    : QDialog(parent),
      ui(new Ui::uploadProgressDialog),
      m_controller(controller ? controller : AudioDataDispatcherController::getInstance()) {
  ui->setupUi(this);
  setWindowFlags(Qt::WindowCloseButtonHint);
  connect(m_controller, &AudioDataDispatcherController::sgUploadProgress, this,
          [this](QString, qint64 progress) { ui->progressBar->setValue(static_cast<int>(progress)); });
  connect(m_controller, &AudioDataDispatcherController::sgUploadDialogInfo, this,
          [this](int cur, int total) { showInfo(cur, total); });
  connect(m_controller, &AudioDataDispatcherController::sgUploadfinished, this, [this] {
    if (m_last) close();
  });
  const int cur = m_controller->uploadCur();
  const int total = m_controller->uploadTotal();
  // Zero counts are shown as 1, so 0 of 0 becomes 1 of 1 and the next finished signal closes the
  // dialog.
  showInfo(cur == 0 ? 1 : cur, total == 0 ? 1 : total);
}

uploadProgressDialog::~uploadProgressDialog() { delete ui; }

QString uploadProgressDialog::labelText() const { return ui->label->text(); }

int uploadProgressDialog::progressValue() const { return ui->progressBar->value(); }

void uploadProgressDialog::showInfo(int cur, int total) {
  ui->label->setText(tr("total %1,now %2").arg(total).arg(cur));
  // With three uploads, a finish at 2 of 3 keeps the dialog open and one at 3 of 3 closes it.
  m_last = cur == total;
}

void uploadProgressDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The upload may have ended between the caller's check and the dialog opening: nothing
  // would close it then.
  if (!m_controller->isUploading()) QTimer::singleShot(0, this, &QDialog::close);
}
