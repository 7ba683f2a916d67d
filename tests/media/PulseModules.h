#pragma once

#include <QString>
#include <QStringList>

#include "PulseAudioServer.h"

namespace kvr::test {
// The index of the module that made a device (a sink or source of that name), for unplugging it.
inline int moduleOf(const PulseAudioServer& pulse, const QString& name) {
  QString out;
  pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}, &out);
  for (const QString& line : out.split(QLatin1Char('\n')))
    if (line.contains(QStringLiteral("_name=") + name + QLatin1Char(' ')) ||
        line.endsWith(QStringLiteral("_name=") + name))
      return line.section(QLatin1Char('\t'), 0, 0).toInt();
  return -1;
}
}  // namespace kvr::test
