// A GStreamer device provider for tests: one camera, "kvr-test-camera" ("KVR Test Camera"), as
// the device monitor lists cameras, whose element is a live green test picture. Found only by
// processes that put this folder on GST_PLUGIN_PATH; the Qt camera plugin beside it names the
// same device for Qt Multimedia.
#define PACKAGE "kelvorin-tests"
#include <gst/gst.h>

namespace {

constexpr const char* kDeviceId = "kvr-test-camera";
constexpr const char* kDisplayName = "KVR Test Camera";

struct KvrTestCamera {
  // The parent struct comes first, so a pointer to this type is also a valid GstDevice pointer, as
  // GObject casts require.
  GstDevice parent;
};
struct KvrTestCameraClass {
  GstDeviceClass parent_class;
};
struct KvrTestCameraProvider {
  GstDeviceProvider parent;
};
struct KvrTestCameraProviderClass {
  GstDeviceProviderClass parent_class;
};

}  // namespace

// Generates kvr_test_camera_get_type() and expects the _class_init and _init functions below under
// exactly these names.
G_DEFINE_TYPE(KvrTestCamera, kvr_test_camera, GST_TYPE_DEVICE)
G_DEFINE_TYPE(KvrTestCameraProvider, kvr_test_camera_provider, GST_TYPE_DEVICE_PROVIDER)

static GstElement* kvr_test_camera_create_element(GstDevice*, const gchar* name) {
  GstElement* source = gst_element_factory_make("videotestsrc", name);
  if (!source) return nullptr;
  // A live source hands out frames at the pace of the clock, as a camera does, rather than as fast
  // as they are consumed.
  g_object_set(source, "is-live", TRUE, nullptr);
  // Sets the enum property from its text name, so the element's enum type need not be known here.
  gst_util_set_object_arg(G_OBJECT(source), "pattern", "green");
  return source;
}

static void kvr_test_camera_class_init(KvrTestCameraClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = kvr_test_camera_create_element;
}
static void kvr_test_camera_init(KvrTestCamera*) {}

// Makes a new device object on each call; the returned one-element list passes to the caller.
static GList* kvr_test_camera_provider_probe(GstDeviceProvider*) {
  GstCaps* caps = gst_caps_from_string("video/x-raw");
  GstStructure* props = gst_structure_new("props", "device.path", G_TYPE_STRING, kDeviceId, "device.api", G_TYPE_STRING,
                                          "kvr-test", nullptr);
  GstDevice* device = GST_DEVICE(g_object_new(kvr_test_camera_get_type(), "display-name", kDisplayName, "device-class",
                                              "Video/Source", "caps", caps, "properties", props, nullptr));
  // The device holds its own reference to the caps and its own copy of the structure, so the local
  // ones are released here.
  gst_caps_unref(caps);
  gst_structure_free(props);
  return g_list_append(nullptr, device);
}

static void kvr_test_camera_provider_class_init(KvrTestCameraProviderClass* klass) {
  GstDeviceProviderClass* provider = GST_DEVICE_PROVIDER_CLASS(klass);
  // Only probe is set, with no start or stop, so devices are found by asking and no later changes
  // are announced.
  provider->probe = kvr_test_camera_provider_probe;
  gst_device_provider_class_set_static_metadata(provider, "KVR test camera", "Source/Video",
                                                "A generated camera for tests", "kelvorin tests");
}
static void kvr_test_camera_provider_init(KvrTestCameraProvider*) {}

static gboolean plugin_init(GstPlugin* plugin) {
  // The rank must be above GST_RANK_NONE for a device monitor to consider the provider.
  return gst_device_provider_register(plugin, "kvrtestcameraprovider", GST_RANK_PRIMARY,
                                      kvr_test_camera_provider_get_type());
}

// The name kvrtestcamera must agree with the library's file name, from which GStreamer derives the
// symbol it looks up.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kvrtestcamera, "A generated camera for tests", plugin_init,
                  "1.0", "LGPL", "kelvorin-tests", "https://invalid.example")
