#pragma once
// Whether the window system composites windows: only then does a window with a transparent
// background show the desktop through its rounded corners; without a compositor those pixels
// show black, so the window stays opaque and its content fills the corners.

bool windowSystemComposites();
