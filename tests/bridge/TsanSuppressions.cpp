// Under the thread sanitizer only. Qt and GLib are not instrumented, so hand-overs that they
// synchronise inside themselves show up as races: a new thread's event-loop wake-up descriptor
// (GLib), QThread's "finished" wait condition (woken under Qt's futex mutex, destroyed after
// wait()), and the event and argument copies of a queued signal (posted under Qt's mutex).
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so\n"
         "race:QWaitCondition::~QWaitCondition\n"
         "race:QMetaCallEvent::QMetaCallEvent\n"
         "race:QMetaType::create\n";
}
#endif
