#pragma once
// The setup screen's help videos, drawn in code for this build: a settings window where the
// pointer moves to Varn's switch and turns it on, one clip per stem ("full_disk_access" and the
// three system-extension variants "ventura", "sequoia" and "tahoe"). The build encodes each
// clip's frames as a short looping H.264 file ("setup/videos/<stem>.mp4").

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

namespace setup_videos {

constexpr QSize kFrameSize{640, 400};
constexpr int kFramesPerSecond = 24;
constexpr int kFrameCount = 96;  // four seconds

// The stems above, in that order.
QStringList stems();
// Frame `index` (0 … kFrameCount - 1) of the stem's clip; a null image for an unknown stem.
QImage frame(const QString& stem, int index);
// The desktop colour around the settings window (a frame's corners show it).
QColor backdrop();

}  // namespace setup_videos
