/*
 * Takes at most 256 bytes of the name file; unreadable or blank content gives the fixed model.
 */
#include "ModelProbe.h"

#include <QFile>

namespace kvr::os {
QByteArray hardwareModelOutput(const QString& dmiFile) {
  QByteArray name;
  QFile file(dmiFile);
  if (file.open(QIODevice::ReadOnly)) name = file.read(256).trimmed();
  if (name.isEmpty()) name = kUnknownModel;
  return QByteArray("      Model Name: ") + name + '\n';
}
}  // namespace kvr::os
