#pragma once

#include <functional>

#include <QHash>
#include <QObject>
#include <QTimer>

class BCQmlRenderView;
class QQuickWindow;

// Paces the video items of one window. Every presented frame makes the window draw its whole
// scene again, so the frames of several items are gathered and shown together: the window
// draws at most once per half of the shortest frame interval among its items (never slower than
// 30 times a second). Every frame of every item is still shown, at most that half interval
// later; a lone feed is shown at once. Main thread only.
class FramePacer : public QObject {
  Q_OBJECT
 public:
  using Clock = std::function<qint64()>;  // milliseconds, monotonic

  // The pacer of `window`, made on first use as its child.
  static FramePacer* of(QQuickWindow* window);

  explicit FramePacer(QObject* parent = nullptr, Clock clock = {});

  // A new frame of `view` is ready: presents it now or with the next gathered batch.
  void frameReady(BCQmlRenderView* view);
  void forget(BCQmlRenderView* view);

  // The shortest time between two batches now (0: none pending makes it wait).
  qint64 gapMs() const;
  bool isPending(BCQmlRenderView* view) const;
  // Presents what is pending now (the timer's work; tests with their own clock call it).
  void flush();

  static constexpr qint64 kMaxGapMs = 33;

 private:
  struct Feed {
    qint64 lastMs = -1;
    qint64 intervalMs = -1;  // running mean of the frame interval
    bool pending = false;
  };

  Clock m_clock;
  QTimer m_timer;
  qint64 m_lastFlushMs;
  QHash<BCQmlRenderView*, Feed> m_feeds;
};
