#pragma once

#include <QQuickPaintedItem>

// The microphone badge of a video tile: a capsule filled up to the level (0..100), in white.
class MicVolumeView : public QQuickPaintedItem {
  Q_OBJECT
 public:
  explicit MicVolumeView(QQuickItem* parent = nullptr);

  void paint(QPainter* painter) override;
  int position() const { return mPosition; }

 public slots:
  void updateUI(double position);

 private:
  int mPosition = 0;
};
