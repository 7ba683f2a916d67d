/*
 * Holds deployment settings as a flat key-to-text table filled once, when the object is built. The
 * defaults file is loaded first and the override file second, so a key present in both ends with
 * the override's text. The getters work on that text and use fallbacks for absent or unusable
 * values.
 */
#include "Deployment.h"

#include <QFileInfo>
#include <QSettings>

#include "DirHelper.h"
#include "TSpdlog.h"

Deployment& Deployment::instance() {
  static Deployment* d = new Deployment(DirHelper::getInstance()->macResourcesPath() + QStringLiteral("/deployment.ini"),
                                        DirHelper::getInstance()->getAppData() + QStringLiteral("/deployment.ini"));
  return *d;
}

Deployment::Deployment(const QString& defaultsFile, const QString& overrideFile) {
  load(defaultsFile, "defaults");
  load(overrideFile, "override");
}

void Deployment::load(const QString& file, const char* which) {
  // Either file may be absent; its keys then stay unset or keep what the earlier load gave them.
  if (!QFileInfo::exists(file)) return;
  QSettings s(file, QSettings::IniFormat);
  s.setIniCodec("UTF-8");
  if (s.status() != QSettings::NoError) {
    // Only the file's role is logged: the values may be secrets.
    TSpdlog::getInstance()->otherError(QStringLiteral("部署设置无法读取(%1)，使用默认值").arg(QLatin1String(which)));
    return;
  }
  for (const QString& key : s.allKeys()) {
    const QVariant v = s.value(key);
    // QSettings splits an unquoted INI value at its commas, so a,b arrives as a two-item list.
    // Joining it again keeps one text per key, which listValue() splits on demand.
    m_values.insert(key, v.type() == QVariant::StringList ? v.toStringList().join(QLatin1Char(',')) : v.toString());
  }
}

QString Deployment::value(const QString& key, const QString& fallback) const {
  auto it = m_values.constFind(key);
  return it == m_values.constEnd() ? fallback : it.value();
}

int Deployment::intValue(const QString& key, int fallback) const {
  bool ok = false;
  // An absent key gives empty text, which fails the conversion just as 15s would, so both return
  // the fallback.
  const int v = value(key).toInt(&ok);
  return ok ? v : fallback;
}

QStringList Deployment::listValue(const QString& key) const {
  QStringList out;
  for (const QString& part : value(key).split(QLatin1Char(','), Qt::SkipEmptyParts)) out << part.trimmed();
  return out;
}
