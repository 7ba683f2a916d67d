#pragma once

#include <QImage>
#include <QString>

// The still picture both video items show before video arrives: the picture at path (empty:
// the loading picture) scaled to outWidth x outHeight, or, when width and height are positive,
// the SVG at path drawn as a width x height badge over the loading picture. Null when a
// picture cannot be loaded ("image null").
QImage composeFirstView(const QString& path, int width, int height, int outWidth, int outHeight);
