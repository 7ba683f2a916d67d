#pragma once

// What a screenshot of a video tile shows: the avatar placeholder or a picture of a colour.
#include <QImage>
#include <QRect>
#include <QtGlobal>

inline bool nearColour(QRgb c, QRgb want, int tolerance) {
  return qAbs(qRed(c) - qRed(want)) <= tolerance && qAbs(qGreen(c) - qGreen(want)) <= tolerance &&
         qAbs(qBlue(c) - qBlue(want)) <= tolerance;
}

// Pixels of the avatars: student blue and teacher red, each full (online) or at 40 % over the
// tile's grey (offline).
inline int avatarPixels(const QImage& shot, const QRect& tile) {
  const QRgb grey = qRgb(0xdd, 0xdd, 0xdd);
  auto faded = [&](QRgb c) {
    return qRgb(int(0.4 * qRed(c) + 0.6 * qRed(grey)), int(0.4 * qGreen(c) + 0.6 * qGreen(grey)),
                int(0.4 * qBlue(c) + 0.6 * qBlue(grey)));
  };
  const QRgb colours[] = {qRgb(0x4A, 0x90, 0xE2), qRgb(0xF2, 0x63, 0x55), faded(qRgb(0x4A, 0x90, 0xE2)),
                          faded(qRgb(0xF2, 0x63, 0x55))};
  int n = 0;
  const QRect r = tile.intersected(shot.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      for (QRgb c : colours)
        if (nearColour(shot.pixel(x, y), c, 10)) {
          ++n;
          break;
        }
  return n;
}

// The share of the region's pixels near the colour.
inline double colourShare(const QImage& shot, const QRect& region, QRgb colour, int tolerance) {
  int hits = 0, all = 0;
  const QRect r = region.intersected(shot.rect());
  for (int y = r.top(); y <= r.bottom(); y += 2)
    for (int x = r.left(); x <= r.right(); x += 2) {
      ++all;
      hits += nearColour(shot.pixel(x, y), colour, tolerance);
    }
  return all ? double(hits) / all : 0;
}
