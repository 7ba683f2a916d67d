// Publishes the real request queue and user store to the QML test bed, under the module names
// the client uses.
#include <QCoreApplication>
#include <QQmlEngine>

#include "KVRMsgId.h"
#include "KVRUserInfo.h"

namespace {
template <typename T>
QObject* shared(QQmlEngine*, QJSEngine*) {
  QObject* instance = T::getInstance();
  QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
  return instance;
}

void registerBridge() {
  qmlRegisterSingletonType<KVRMsgId>("KVRMsgId", 1, 0, "KVRMsgId", shared<KVRMsgId>);
  qmlRegisterSingletonType<KVRUserInfo>("KVRUserInfo", 1, 0, "KVRUserInfo", shared<KVRUserInfo>);
}
}  // namespace

Q_COREAPP_STARTUP_FUNCTION(registerBridge)
