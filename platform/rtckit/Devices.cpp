#include "Devices.h"

#include <mutex>

#include <QFileInfo>

#include "CameraDevices.h"

namespace rtckit::internal {

namespace {

QString deviceIdOf(GstDevice* dev) {
  for (const char* prop : {"device-path", "internal-name"}) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(dev), prop)) {
      gchar* v = nullptr;
      g_object_get(dev, prop, &v, nullptr);
      if (v && *v) {
        QString id = QString::fromUtf8(v);
        g_free(v);
        return id;
      }
      g_free(v);
    }
  }
  QString id;
  if (GstStructure* props = gst_device_get_properties(dev)) {
    for (const char* key : {"api.v4l2.path", "device.path", "node.name", "alsa.device", "device.name"}) {
      if (const gchar* v = gst_structure_get_string(props, key)) {
        id = QString::fromUtf8(v);
        break;
      }
    }
    gst_structure_free(props);
  }
  return id;
}

bool isMonitor(GstDevice* dev) {
  bool monitor = false;
  if (GstStructure* props = gst_device_get_properties(dev)) {
    const gchar* cls = gst_structure_get_string(props, "device.class");
    monitor = cls && QByteArray(cls) == "monitor";
    gst_structure_free(props);
  }
  return monitor;
}

}  // namespace

void ensureGst() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    // Streaming threads end once their task ends (after GLib's half second in the pool), rather
    // than waiting idle for reuse: nothing of an engine lingers after it.
    g_thread_pool_set_max_unused_threads(0);
  });
}

// GStreamer's device monitor: lists devices of a class; with wantId, also creates the element
// of that device (empty: the default, else the first).
QList<DeviceEntry> scanMonitor(const char* klass, const QString* wantId, GstElement** made) {
  QList<DeviceEntry> out;
  GstDeviceMonitor* mon = gst_device_monitor_new();
  gst_device_monitor_add_filter(mon, klass, nullptr);
  if (!gst_device_monitor_start(mon)) {
    gst_object_unref(mon);
    return out;
  }
  GList* devs = gst_device_monitor_get_devices(mon);
  GstDevice* chosen = nullptr;
  GstDevice* fallback = nullptr;
  for (GList* l = devs; l; l = l->next) {
    GstDevice* dev = GST_DEVICE(l->data);
    if (QByteArray(klass) == "Audio/Source" && isMonitor(dev)) continue;
    DeviceEntry e;
    e.info.id = deviceIdOf(dev);
    gchar* name = gst_device_get_display_name(dev);
    e.info.name = QString::fromUtf8(name ? name : "");
    g_free(name);
    if (GstStructure* props = gst_device_get_properties(dev)) {
      gboolean def = FALSE;
      if (gst_structure_get_boolean(props, "is-default", &def)) e.isDefault = def;
      gst_structure_free(props);
    }
    if (e.info.id.isEmpty()) continue;
    if (wantId) {
      if (wantId->isEmpty()) {
        if (e.isDefault && !chosen) chosen = dev;
        if (!fallback) fallback = dev;
      } else if (e.info.id == *wantId && !chosen) {
        chosen = dev;
      }
    }
    out.append(e);
  }
  if (!chosen) chosen = fallback;
  if (made) *made = chosen ? gst_device_create_element(chosen, nullptr) : nullptr;
  g_list_free_full(devs, gst_object_unref);
  gst_device_monitor_stop(mon);
  gst_object_unref(mon);
  return out;
}

// Cameras come from the one list the device test and the capture-rights check read. A chosen
// V4L2 node is opened by its path; any other camera by the device monitor, which knows it too.
QList<DeviceEntry> scanCameras(const QString* wantId, GstElement** made) {
  QList<DeviceEntry> out;
  if (made && wantId && wantId->startsWith(QLatin1String("/dev/")) && QFileInfo::exists(*wantId)) {
    if ((*made = gst_element_factory_make("v4l2src", nullptr))) {
      g_object_set(*made, "device", wantId->toUtf8().constData(), nullptr);
      return out;  // the caller wants the element only
    }
  }
  const QList<kvr::os::CameraDevice> cameras = kvr::os::usableCameras();
  for (const kvr::os::CameraDevice& camera : cameras) {
    DeviceEntry e;
    e.info.id = camera.id;
    e.info.name = camera.name;
    e.isDefault = out.isEmpty();
    out.append(e);
  }
  if (made) {
    *made = nullptr;
    QString target;
    for (const kvr::os::CameraDevice& camera : cameras)
      if (!wantId || wantId->isEmpty() || camera.id == *wantId) {
        target = camera.id;
        break;
      }
    if (target.startsWith(QLatin1String("/dev/"))) {
      if ((*made = gst_element_factory_make("v4l2src", nullptr)))
        g_object_set(*made, "device", target.toUtf8().constData(), nullptr);
    } else if (!target.isEmpty()) {
      scanMonitor("Video/Source", &target, made);  // makes nothing for an id it does not know
    }
  }
  return out;
}

QList<DeviceEntry> scanDevices(const char* klass, const QString* wantId, GstElement** made) {
  ensureGst();
  if (QByteArray(klass) == "Video/Source") return scanCameras(wantId, made);
  return scanMonitor(klass, wantId, made);
}

QList<DeviceInfo> infos(const QList<DeviceEntry>& entries) {
  QList<DeviceInfo> out;
  for (const auto& e : entries) out.append(e.info);
  return out;
}


bool chooseDevice(const char* klass, const QString& id, QString* slot) {
  const QList<DeviceEntry> list = scanDevices(klass);
  bool found = false;
  for (const auto& e : list) found = found || e.info.id == id;
  if (!id.isEmpty() && !found) return false;
  if (id.isEmpty() && list.isEmpty()) return false;
  *slot = id;
  return true;
}

}  // namespace rtckit::internal
