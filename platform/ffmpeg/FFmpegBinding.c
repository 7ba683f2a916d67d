// Loads the FFmpeg libraries at the first call of any of their functions and binds functions
// one by one (the stubs and tables are generated from the installed libraries).
#include <dlfcn.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

extern void* kvr_ff_slots[];
extern const char* const kvr_ff_sonames[];
extern const unsigned kvr_ff_library_count;
extern const char* const kvr_ff_names[];
extern const unsigned char kvr_ff_library_of[];

void* kvr_ffmpeg_bind(size_t index) __attribute__((visibility("hidden")));

static void* g_libraries[16];
static pthread_once_t g_loaded = PTHREAD_ONCE_INIT;

static void loadLibraries(void) {
  for (unsigned i = 0; i < kvr_ff_library_count && i < 16; ++i) {
    // A scope of their own: the codec libraries' symbols stay out of every later lookup.
    g_libraries[i] = dlopen(kvr_ff_sonames[i], RTLD_NOW | RTLD_LOCAL);
    if (!g_libraries[i]) {
      // As the dynamic loader would have done at start.
      fprintf(stderr, "cannot load %s: %s\n", kvr_ff_sonames[i], dlerror());
      abort();
    }
  }
}

void* kvr_ffmpeg_bind(size_t index) {
  pthread_once(&g_loaded, loadLibraries);
  void* function = dlsym(g_libraries[kvr_ff_library_of[index]], kvr_ff_names[index]);
  if (!function) {
    fprintf(stderr, "cannot bind %s: %s\n", kvr_ff_names[index], dlerror());
    abort();
  }
  __atomic_store_n(&kvr_ff_slots[index], function, __ATOMIC_RELEASE);
  return function;
}
