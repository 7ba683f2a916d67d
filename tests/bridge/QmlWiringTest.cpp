/*
 * Builds one QML item on top of the registered types and context properties, then compares what
 * QML sees with the native instances. The types are registered first, the context properties are
 * set on the view next, and the component comes last, because its imports and bindings resolve
 * while it is created. The view, its engine and the item are gone at the end of the inner block,
 * and guarded pointers taken before it show whether the services outlived them.
 */
#include <memory>

#include <gtest/gtest.h>

#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include "H5DownloadHelper.h"
#include "KVRMsgId.h"
#include "KVRUserInfo.h"
#include "QMLNotify.h"
#include "StartupSteps.h"
#include "Tools.h"

// QML and native code share one instance of each service, and the engine never deletes them.
TEST(QmlWiring, SingletonsAndContextPropertiesAreTheNativeInstances) {
  registerQMLType();
  // A QPointer turns null when its object is deleted, so the checks after the block notice an
  // engine that took one of these services with it when it was destroyed.
  QPointer<QObject> info = KVRUserInfo::getInstance();
  QPointer<QObject> queue = KVRMsgId::getInstance();
  QPointer<QObject> download = H5DownloadHelper::getInstance();
  {
    auto view = std::make_unique<QQuickView>();
    registerCPPObject(*view);
    QQmlComponent component(view->engine());
    component.setData(R"(
      import QtQuick 2.12
      import KVRMsgId 1.0
      import KVRUserInfo 1.0
      import H5DownloadHelper 1.0
      Item {
        property var info: KVRUserInfo
        property var queue: KVRMsgId
        property var download: H5DownloadHelper
        property int training: KVRUserInfo.ClassType_TrainingClass
        property int assistant: KVRUserInfo.UserRole_Assistant
        property string login: KVRMsgId.id_zego_voiceRoomLogin()
        property real zoom: cppTool.getZoomFactor()
        property string call: cppNotify.callH5_jsDateTime()
        // Enums and JS arrays cross into the invokables.
        function provider() {
          KVRUserInfo.setUseMediaType(KVRUserInfo.MediaType_ZgRtc)
          return KVRUserInfo.getUserMediaTypeString() + ":" + KVRUserInfo.getUseMediaType()
        }
        function people() {
          var ok = KVRUserInfo.setJoinClassInfo([{"role": "student", "name": "Ann"}])
          return ok + ":" + JSON.parse(KVRUserInfo.get1V1StudentInfo()).name
        }
      })",
                      QUrl("qrc:/wiring.qml"));
    // Created in the view's root context, where cppTool and cppNotify are looked up. Declared
    // after the view, the item is destroyed before the engine it depends on.
    std::unique_ptr<QObject> root(component.create(view->rootContext()));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    EXPECT_EQ(root->property("info").value<QObject*>(), info.data());
    EXPECT_EQ(root->property("queue").value<QObject*>(), queue.data());
    EXPECT_EQ(root->property("download").value<QObject*>(), download.data());
    EXPECT_EQ(root->property("training").toInt(), 6);
    EXPECT_EQ(root->property("assistant").toInt(), 3);
    EXPECT_EQ(root->property("login").toString(), "zego://VoiceRoomLogin");
    EXPECT_EQ(root->property("zoom").toDouble(), 1.0);
    EXPECT_TRUE(root->property("call").toString().contains("jsDateTime"));
    QVariant result;
    ASSERT_TRUE(QMetaObject::invokeMethod(root.get(), "provider", Q_RETURN_ARG(QVariant, result)));
    // provider() stores MediaType_ZgRtc first and then joins the text form and the number it reads
    // back, which gives "zgrtc" and 4.
    EXPECT_EQ(result.toString(), "zgrtc:4");
    ASSERT_TRUE(QMetaObject::invokeMethod(root.get(), "people", Q_RETURN_ARG(QVariant, result)));
    EXPECT_EQ(result.toString(), "true:Ann");
    EXPECT_EQ(view->rootContext()->contextProperty("cppTool").value<QObject*>(), Tools::getInstance());
    EXPECT_EQ(view->rootContext()->contextProperty("cppNotify").value<QObject*>(), QMLNotify::getInstance());
  }
  EXPECT_FALSE(info.isNull());
  EXPECT_FALSE(queue.isNull());
  EXPECT_FALSE(download.isNull());
}
