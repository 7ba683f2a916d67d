/*
 * Routes video frames from the delivering threads to the QML items registered for the local user
 * or for a remote id. A delivery looks up its target, makes the frame, converts it to an image
 * when only a painted item is set, and looks up again before handing it over. The setters start
 * watching an item and its QObject parents before they store the pointer. A deletion then leads
 * through eventFilter or destroyed to forget, which clears the pointer under the write lock.
 */
#include "VideoTargets.h"

#include <memory>
#include <mutex>

#include <QEvent>
#include <QImage>

#include "BCQmlRenderView.h"
#include "FormatConvert.h"
#include "XImageView.h"

namespace {
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

bool within(QObject* item, QObject* ancestor) {
  // Starts at the item itself, so an item counts as within itself; forget relies on this when the
  // view is what is being deleted.
  for (QObject* o = item; o; o = o->parent())
    if (o == ancestor) return true;
  return false;
}
}  // namespace

VideoTargets::VideoTargets(QObject* parent) : QObject(parent) {}

VideoTargets::~VideoTargets() {
  std::unique_lock<std::shared_mutex> lock(m_lock);
  for (QObject* o : qAsConst(m_watched)) o->removeEventFilter(this);
}

bool VideoTargets::setLocal(QQuickItem* item) {
  auto* view = qobject_cast<BCQmlRenderView*>(item);
  // A failed cast of a non-null item is refused, while a null item goes on as a null view and
  // clears the GPU slot.
  if (item && !view) return false;
  watch(view);
  std::unique_lock<std::shared_mutex> lock(m_lock);
  m_local.gpu = view;
  return true;
}

bool VideoTargets::setLocal(QQuickPaintedItem* item) {
  auto* view = qobject_cast<XImageView*>(item);
  if (item && !view) return false;
  watch(view);
  std::unique_lock<std::shared_mutex> lock(m_lock);
  m_local.painted = view;
  return true;
}

bool VideoTargets::setRemote(const QString& id, QQuickItem* item) {
  auto* view = qobject_cast<BCQmlRenderView*>(item);
  if (item && !view) return false;
  watch(view);
  std::unique_lock<std::shared_mutex> lock(m_lock);
  Target& t = m_remote[id];
  t.gpu = view;
  // The lookup above creates an entry for an unknown id, so clearing a kind that was never set
  // must remove it again.
  if (t.empty()) m_remote.remove(id);
  return true;
}

bool VideoTargets::setRemote(const QString& id, QQuickPaintedItem* item) {
  auto* view = qobject_cast<XImageView*>(item);
  if (item && !view) return false;
  watch(view);
  std::unique_lock<std::shared_mutex> lock(m_lock);
  Target& t = m_remote[id];
  t.painted = view;
  if (t.empty()) m_remote.remove(id);
  return true;
}

bool VideoTargets::deliverLocal(const FrameMaker& make) { return deliver(nullptr, make); }
bool VideoTargets::deliverRemote(const QString& id, const FrameMaker& make) { return deliver(&id, make); }

bool VideoTargets::hasLocal() const {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  return !m_local.empty();
}

bool VideoTargets::hasRemote(const QString& id) const {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  return find(&id) != nullptr;
}

const VideoTargets::Target* VideoTargets::find(const QString* id) const {
  if (!id) return m_local.empty() ? nullptr : &m_local;
  auto it = m_remote.constFind(*id);
  return it == m_remote.constEnd() || it->empty() ? nullptr : &*it;
}

bool VideoTargets::deliver(const QString* id, const FrameMaker& make) {
  bool painted = false;
  {
    std::shared_lock<std::shared_mutex> peek(m_lock);
    const Target* t = find(id);
    if (!t) return false;
    painted = !t->gpu;
  }
  // Conversion runs outside the lock, so QML never waits for a scaler.
  FramePtr frame(make());
  if (!frame) return false;
  QImage image;
  if (painted) image = FormatConvert::convertToImage(frame.get());

  std::shared_lock<std::shared_mutex> lock(m_lock);
  // Looked up again because the target may have gone or changed during the conversion. If a GPU
  // item gave way to a painted one meanwhile, image is still null and this frame is dropped.
  const Target* t = find(id);
  if (!t) return false;
  if (t->gpu) return t->gpu->deliverFrame(frame.get(), 0, false);
  if (!image.isNull()) return t->painted->deliverFrame(image, 0, false);
  return false;
}

void VideoTargets::watch(QObject* item) {
  // Items die with their QML parents (deleteLater of a tile, a loader or a delegate): watch the
  // whole chain for the deferred delete, and the item itself for any other way of going.
  for (QObject* o = item; o; o = o->parent()) {
    if (m_watched.contains(o)) continue;
    m_watched.insert(o);
    o->installEventFilter(this);
    connect(o, &QObject::destroyed, this, [this](QObject* gone) { forget(gone); }, Qt::DirectConnection);
  }
}

bool VideoTargets::eventFilter(QObject* watched, QEvent* event) {
  // The event still goes on to its object, but forget first waits for deliveries that hold the
  // read lock.
  if (event->type() == QEvent::DeferredDelete) forget(watched);
  return QObject::eventFilter(watched, event);
}

void VideoTargets::forget(QObject* gone) {
  std::unique_lock<std::shared_mutex> lock(m_lock);
  m_watched.remove(gone);
  auto drop = [gone](Target& t) {
    // Parent links are still intact here: QObject emits destroyed before it deletes its children,
    // so the walk up from a view reaches a dying tile.
    if (t.gpu && within(t.gpu, gone)) t.gpu = nullptr;
    if (t.painted && within(t.painted, gone)) t.painted = nullptr;
  };
  drop(m_local);
  for (auto it = m_remote.begin(); it != m_remote.end();) {
    drop(*it);
    if (it->empty())
      it = m_remote.erase(it);
    else
      ++it;
  }
}
