#pragma once

#include <functional>
#include <shared_mutex>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

extern "C" {
#include <libavutil/frame.h>
}

class BCQmlRenderView;
class QQuickItem;
class QQuickPaintedItem;
class XImageView;

// The video targets of one provider: the local GPU and painted items and the remote ones keyed
// by the kit's user id. QML changes them on the main thread while kit threads deliver; a
// delivery holds the read lock across the lookup and deliverFrame, and an item is forgotten
// (under the write lock) as soon as it or an ancestor is about to be deleted, so no delivery
// ever reaches a destroyed item.
class VideoTargets : public QObject {
  Q_OBJECT
 public:
  // A new YUV420P frame made from the kit's record, or null; called only when a target exists.
  using FrameMaker = std::function<AVFrame*()>;

  explicit VideoTargets(QObject* parent = nullptr);
  ~VideoTargets() override;

  // Main thread. A null item clears that kind; an item of the wrong type is refused (false).
  bool setLocal(QQuickItem* item);
  bool setLocal(QQuickPaintedItem* item);
  bool setRemote(const QString& id, QQuickItem* item);
  bool setRemote(const QString& id, QQuickPaintedItem* item);

  // Kit threads. The GPU target wins over the painted one; no target: dropped (false).
  bool deliverLocal(const FrameMaker& make);
  bool deliverRemote(const QString& id, const FrameMaker& make);

  bool hasLocal() const;
  bool hasRemote(const QString& id) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Target {
    BCQmlRenderView* gpu = nullptr;
    XImageView* painted = nullptr;
    bool empty() const { return !gpu && !painted; }
  };
  bool deliver(const QString* id, const FrameMaker& make);
  const Target* find(const QString* id) const;
  void watch(QObject* item);
  void forget(QObject* gone);

  mutable std::shared_mutex m_lock;  // a standard lock, so race checkers see it
  Target m_local;
  QHash<QString, Target> m_remote;
  QSet<QObject*> m_watched;
};
