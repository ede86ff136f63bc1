// Writes the frames of one setup help video to standard output as raw RGBA, one frame after
// another (`kFrameCount` frames of `kFrameSize`), for the video encoder to read; `--format`
// prints their size and rate ("640x400 24").
#include <QGuiApplication>

#include <cstdio>

#include "app/assets/setup_videos.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc == 2 && QByteArray(argv[1]) == "--format") {
        std::printf("%dx%d %d\n", setup_videos::kFrameSize.width(), setup_videos::kFrameSize.height(), setup_videos::kFramesPerSecond);
        return 0;
    }
    if (argc != 2 || !setup_videos::stems().contains(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "usage: draw_setup_video --format | <%s>\n", qPrintable(setup_videos::stems().join(u'|')));
        return 2;
    }
    const QString stem = QString::fromLocal8Bit(argv[1]);
    for (int index = 0; index < setup_videos::kFrameCount; ++index) {
        const QImage frame = setup_videos::frame(stem, index).convertToFormat(QImage::Format_RGBA8888);
        for (int line = 0; line < frame.height(); ++line) {
            const size_t bytes = size_t(frame.width()) * 4;
            if (std::fwrite(frame.constScanLine(line), 1, bytes, stdout) != bytes) {
                std::fprintf(stderr, "draw_setup_video: the frames could not be written\n");
                return 1;
            }
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
