/*
 * Times the arrivals of each view's frames, smooths them into an interval per view, and derives
 * from the shortest live one how far apart batches must be. frameReady marks its view pending,
 * then either flushes at once or arms the single-shot timer, and flush calls presentLatest on the
 * pending views. The map holds raw pointers, so a view has to be passed to forget before it is
 * destroyed.
 */
#include "FramePacer.h"

#include <algorithm>
#include <memory>

#include <QElapsedTimer>
#include <QQuickWindow>

#include "BCQmlRenderView.h"

namespace {
// A feed silent this long no longer sets the pace; a gap this long starts its mean afresh.
constexpr qint64 kStaleMs = 1000;
}  // namespace

FramePacer* FramePacer::of(QQuickWindow* window) {
  if (!window) return nullptr;
  if (auto* p = window->findChild<FramePacer*>(QString(), Qt::FindDirectChildrenOnly)) return p;
  return new FramePacer(window);
}

// Starting one stale period in the past makes the first frame go out at once: with the clock at 0,
// -1000 plus a gap of at most 33 is already over.
FramePacer::FramePacer(QObject* parent, Clock clock) : QObject(parent), m_lastFlushMs(-kStaleMs) {
  if (!clock) {
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    clock = [started] { return started->elapsed(); };
  }
  m_clock = std::move(clock);
  m_timer.setSingleShot(true);
  m_timer.setTimerType(Qt::PreciseTimer);
  connect(&m_timer, &QTimer::timeout, this, &FramePacer::flush);
}

qint64 FramePacer::gapMs() const {
  const qint64 now = m_clock();
  qint64 gap = -1;
  for (const Feed& f : m_feeds)
    if (f.intervalMs > 0 && now - f.lastMs < kStaleMs)
      gap = gap < 0 ? f.intervalMs / 2 : std::min(gap, f.intervalMs / 2);
  return gap < 0 ? 0 : std::min(gap, kMaxGapMs);
}

bool FramePacer::isPending(BCQmlRenderView* view) const {
  auto it = m_feeds.constFind(view);
  return it != m_feeds.constEnd() && it->pending;
}

void FramePacer::frameReady(BCQmlRenderView* view) {
  const qint64 now = m_clock();
  Feed& f = m_feeds[view];
  if (f.lastMs >= 0) {
    const qint64 d = now - f.lastMs;
    if (d >= kStaleMs)
      f.intervalMs = -1;
    else
      f.intervalMs = f.intervalMs < 0 ? d : (f.intervalMs * 3 + d) / 4;
  }
  f.lastMs = now;
  f.pending = true;
  if (m_timer.isActive()) return;  // goes with the batch already waiting
  // With the last flush at 100, a gap of 16 and now 105, the batch waits 11 ms; from 116 on it
  // goes immediately.
  const qint64 wait = m_lastFlushMs + gapMs() - now;
  if (wait <= 0)
    flush();
  else
    m_timer.start(int(wait));
}

void FramePacer::forget(BCQmlRenderView* view) { m_feeds.remove(view); }

void FramePacer::flush() {
  m_timer.stop();
  m_lastFlushMs = m_clock();
  QList<BCQmlRenderView*> due;
  for (auto it = m_feeds.begin(); it != m_feeds.end(); ++it)
    if (it->pending) {
      it->pending = false;
      due.append(it.key());
    }
  // All in one pass of the event loop: the window draws them in one frame.
  for (BCQmlRenderView* v : due) v->presentLatest();
}
