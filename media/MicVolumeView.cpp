/*
 * Draws a microphone whose parts all scale with the item's width: capsule, level fill, half-circle
 * holder, stem and foot. updateUI stores the level and requests a repaint, and paint reads it
 * later; the foot lies at y = width, so the item must be at least that tall.
 */
#include "MicVolumeView.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

MicVolumeView::MicVolumeView(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void MicVolumeView::updateUI(double position) {
  // Levels come for every member several times a second, mostly unchanged; each repaint would
  // redraw the whole video window.
  const int next = static_cast<int>(position);
  if (next == mPosition) return;
  mPosition = next;
  update();
}

void MicVolumeView::paint(QPainter* painter) {
  const int d = static_cast<int>(boundingRect().width());
  painter->setRenderHint(QPainter::Antialiasing, true);
  QPen pen(Qt::white);
  pen.setWidth(1);
  painter->setPen(pen);

  const int x = 3 * d / 8;
  const int w = d / 4;
  const int h = 3 * d / 5;
  const QRect capsule(x, 0, w, h);
  QPainterPath outline;
  outline.addRoundedRect(capsule, w / 2.0, w / 2.0, Qt::AbsoluteSize);
  painter->drawPath(outline);

  const double level = mPosition / 100.0;
  // For width 40, h is 24; level 50 makes f 12, so the fill starts at y 12 and is 14 high. The
  // overshoot is cut by the intersection with the capsule.
  const double f = level * h;
  const int fillHeight = level == 0 ? 0 : static_cast<int>(std::floor(f + 2));
  QPainterPath fill;
  fill.addRect(QRect(x, static_cast<int>(std::floor(h - f)), w, fillHeight));
  painter->fillPath(fill.intersected(outline), Qt::white);

  pen.setWidth(2);
  painter->setPen(pen);
  // Angles are in sixteenths of a degree; half a turn counter-clockwise from 180 degrees is the
  // lower half.
  painter->drawArc(QRect(d / 4, d / 5, d / 2, d / 2), 180 * 16, 180 * 16);
  painter->drawLine(d / 2, static_cast<int>(std::floor(d / 5.0 + d / 2.0)), d / 2, d);

  pen.setWidth(3);
  painter->setPen(pen);
  painter->drawLine(x, d, static_cast<int>(std::floor(d / 4.0 + x)), d);
}
