#pragma once
// A local service answering the update check and a local storage server holding the package,
// with one update object (a fresh "start") wired to them.
#include <functional>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTimer>
#include <QUrl>

#include "DirHelper.h"
#include "HttpMsg.h"
#include "KVRAosController.h"
#include "KVRUpdate.h"
#include "LocalHttpServer.h"
#include "LocalStorageServer.h"
#include "TestEnv.h"

namespace kvr::test {
inline constexpr const char* kStorageId = "LTAI5tUpdateKeyId";
inline constexpr const char* kStorageSecret = "updateSecret0123456789abcdefAB";
inline constexpr const char* kFileHost = "https://files.kelvorin.com/";
inline constexpr const char* kPackageKey = "client/kelvorin_5.1.6_amd64.deb";
inline QString packageUrl() { return QString::fromLatin1(kFileHost) + QString::fromLatin1(kPackageKey); }
inline QString packagePath() { return DirHelper::getInstance()->downloadPath() + "/kelvorin_5.1.6_amd64.deb"; }

inline QByteArray updateReply(int retcode, const QString& version, const QString& url,
                              const QString& content = QStringLiteral("<b>修复</b>若干问题")) {
  QJsonObject data{{"verson_name", version}, {"content", content}, {"download_url", url}};
  return QJsonDocument(QJsonObject{{"retcode", retcode}, {"data", data}}).toJson();
}

// Runs act on the next visible modal dialog of type T, from inside its own exec loop.
template <typename T>
void onModal(std::function<void(T*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(dialog);
  });
  timer->start();
}

struct UpdateRig {
  explicit UpdateRig(LocalHttpServer& service, LocalStorageServer& storage, int transferTimeoutMs = 5000)
      : http(false, service.baseUrl(), service.baseUrl(), service.baseUrl(), 10000) {
    StorageSettings settings;
    settings.regionalEndpoint = storage.endpoint().toStdString();
    settings.accelerationEndpoint = settings.regionalEndpoint;
    settings.accessKeyId = kStorageId;
    settings.accessKeySecret = kStorageSecret;
    // The longest a stalled request holds its job.
    settings.connectTimeoutMs = transferTimeoutMs;
    settings.transferTimeoutMs = transferTimeoutMs;
    settings.maxRetries = 1;
    controller = std::make_unique<KVRAosController>(settings);
    KVRUpdate::Seams seams;
    seams.storage = [this] { return controller.get(); };
    seams.http = [this] { return &http; };
    seams.opener = [this](const QUrl& url) {
      opened << url;
      return openResult;
    };
    seams.fileHostPrefix = QString::fromLatin1(kFileHost);
    update = std::make_unique<KVRUpdate>(seams);
    controller->addObject(update.get());
  }
  ~UpdateRig() { waitIdle(); }
  // Waits until no storage job of this rig runs any more.
  bool waitIdle() {
    return waitFor([this] { return controller->runningRequests() == 0 && !update->packageDownloadRunning(); }, 60000);
  }

  HttpMsg http;
  std::unique_ptr<KVRAosController> controller;
  std::unique_ptr<KVRUpdate> update;
  QList<QUrl> opened;
  bool openResult = true;
};
}  // namespace kvr::test
