#include "StorageSettings.h"

#include "Deployment.h"
#include "ServiceApi.h"

StorageSettings StorageSettings::fromDeployment() {
  const Deployment& d = Deployment::instance();
  StorageSettings s;
  s.regionalEndpoint = d.value(kRegionalEndpoint).toStdString();
  s.accelerationEndpoint = d.value(kAccelerationEndpoint).toStdString();
  s.accessKeyId = d.value(kAccessKeyId).toStdString();
  s.accessKeySecret = d.value(kAccessKeySecret).toStdString();
  QString host = d.value(Deployment::kUploadHost);
  if (!host.isEmpty() && !host.endsWith(QLatin1Char('/'))) host += QLatin1Char('/');
  s.uploadFallbackUrl = host.isEmpty() ? QString() : host + QLatin1String(kvr::api::kUploadFallback);
  s.connectTimeoutMs = d.intValue(kConnectTimeoutMs, s.connectTimeoutMs);
  s.transferTimeoutMs = d.intValue(kTransferTimeoutMs, s.transferTimeoutMs);
  s.maxReplyBytes = d.intValue(Deployment::kHttpMaxReplyBytes, int(s.maxReplyBytes));
  return s;
}
