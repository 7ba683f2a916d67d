#include "Tools_QWidget.h"

#include "Tools.h"

// The factor is defined once in core, beside Tools, which cannot reach up into this library.
double Tools_QWidget::getZoomFactor(int screen) { return kvr::screenZoomFactor(screen); }
