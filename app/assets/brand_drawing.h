#pragma once
// This build's brand mark, drawn in code: the bundle's marks are drawn from it at build time, and
// the screen pictures draw it in memory, since they run without a bundle.

#include <QImage>
#include <QPointF>

class QPainter;

// A rounded tile with a "V" cut into it, `size` pixels square.
QImage brandMark(int size);

// The mouse pointer of the help pictures and videos: a black arrow with a white edge, its tip at
// `tip`, 30 px tall at scale 1.
void drawPointerArrow(QPainter& painter, QPointF tip, double scale = 1.0);
