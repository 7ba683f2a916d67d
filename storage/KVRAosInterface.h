#pragma once

#include <QString>
#include <QtGlobal>

// A listener of object-storage results; every listener sees every result and keeps only the
// com_ids it owns.
class KVRAosInterface {
 public:
  virtual ~KVRAosInterface() = default;
  // Whole percentage 0..100, deduplicated over all transfers.
  virtual void handleProgressReceive(const QString& com_id, const qint64& progress) = 0;
  // The end of a request: an address, "succeed", a length, or "" on failure.
  virtual void handleEffectReceive(QString com_id, QString effect) = 0;
};
