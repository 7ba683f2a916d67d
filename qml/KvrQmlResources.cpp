#include "KvrQmlResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initTrees() {
  Q_INIT_RESOURCE(qml);
  Q_INIT_RESOURCE(res);
}

namespace kvr {
void initQmlResources() { initTrees(); }
}  // namespace kvr
