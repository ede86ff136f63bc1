// This build has no media framework to decode the help videos: every video shows the
// crossed-out camera of a file that cannot be played, and nothing is reported.
#include "app/permissions/setup_video.h"

namespace {

class UnplayablePlayer final : public SetupVideoPlayer {
public:
    void open(const QString&) override {}
    void play() override {}
    void pause() override {}
    bool playing() const override { return false; }
    Status status() const override { return Status::failed; }
    QImage frame() const override { return {}; }
    QSize naturalSize() const override { return {}; }
};

}  // namespace

std::unique_ptr<SetupVideoPlayer> makeSystemVideoPlayer() { return std::make_unique<UnplayablePlayer>(); }
