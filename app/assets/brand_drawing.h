#pragma once
// This build's brand mark, drawn in code: the bundle's marks are drawn from it at build time, and
// the screen pictures draw it in memory, since they run without a bundle.

#include <QImage>

// A rounded tile with a "V" cut into it, `size` pixels square.
QImage brandMark(int size);
