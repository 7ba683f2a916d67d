#pragma once

#include <QByteArray>
#include <QString>

namespace kvr::os {
// Stands in for "system_profiler SPHardwareDataType | grep "Model Name"": answers with the
// machine's DMI product name in the same "Model Name: ..." form. Where the machine has no
// DMI name, a fixed non-empty model is given so the probe is not repeated at every start.
QByteArray hardwareModelOutput(const QString& dmiFile = QStringLiteral("/sys/class/dmi/id/product_name"));

inline constexpr const char* kUnknownModel = "Linux PC";
}  // namespace kvr::os
