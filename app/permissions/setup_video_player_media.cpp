// The help videos on Qt Multimedia. The player has no audio output, so a clip never makes a sound;
// it loops, and its frames arrive through a video sink as images for `SetupVideo` to paint, which
// works offscreen as on screen. A path that is not a readable file fails at once without
// reaching the media framework; a file the decoder refuses fails when it says so. Failures only
// show (the crossed-out camera): nothing is reported.
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include "app/permissions/setup_video.h"

namespace {

class MediaVideoPlayer final : public SetupVideoPlayer {
public:
    ~MediaVideoPlayer() override {
        onChanged({});  // the view that listens is going
        if (media_) media_->player.stop();
    }

    void open(const QString& path) override {
        const QFileInfo file(path);
        if (!file.isFile() || !file.isReadable()) {
            status_ = Status::failed;
            return;
        }
        status_ = Status::loading;
        media_ = std::make_unique<Media>();
        QMediaPlayer& player = media_->player;
        player.setVideoSink(&media_->sink);
        player.setLoops(QMediaPlayer::Infinite);
        // The sink may announce frames on the decoder's thread: the receiver lives on the main
        // loop, so they are handed over there.
        QObject* receiver = &media_->receiver;
        QObject::connect(&media_->sink, &QVideoSink::videoFrameChanged, receiver, [this](const QVideoFrame& frame) { take(frame); });
        QObject::connect(&player, &QMediaPlayer::errorOccurred, receiver, [this](QMediaPlayer::Error error, const QString&) {
            if (error != QMediaPlayer::NoError) fail();
        });
        QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, receiver, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::InvalidMedia) fail();
            // A file cut short can load without a stream the decoder knows, then wait for ever:
            // loaded with no video, or ended before a frame, it cannot be played.
            const bool loaded = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
                                status == QMediaPlayer::EndOfMedia;
            if (loaded && !media_->player.hasVideo()) fail();
            if (status == QMediaPlayer::EndOfMedia && frame_.isNull()) fail();
        });
        QObject::connect(&player, &QMediaPlayer::playbackStateChanged, receiver, [this] {
            if (status_ != Status::failed) changed();
        });
        player.setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
        player.play();
    }

    void play() override {
        if (media_ && status_ != Status::failed) media_->player.play();
    }
    void pause() override {
        if (media_ && status_ != Status::failed) media_->player.pause();
    }
    bool playing() const override {
        return media_ && status_ != Status::failed && media_->player.playbackState() == QMediaPlayer::PlayingState;
    }
    Status status() const override { return status_; }
    QImage frame() const override { return frame_; }
    QSize naturalSize() const override { return frame_.size(); }

private:
    // Destroyed in reverse: the receiver first (no call reaches a half-destroyed player), then the
    // player, then the sink it draws into.
    struct Media {
        QVideoSink sink;
        QMediaPlayer player;
        QObject receiver;
    };

    void take(const QVideoFrame& frame) {
        if (status_ == Status::failed || !frame.isValid()) return;
        QImage image = frame.toImage();
        if (image.isNull()) return;
        frame_ = std::move(image);
        status_ = Status::ready;
        changed();
    }

    void fail() {
        if (status_ == Status::failed) return;
        status_ = Status::failed;
        frame_ = {};
        media_->player.stop();
        changed();
    }

    std::unique_ptr<Media> media_;
    Status status_ = Status::loading;
    QImage frame_;
};

}  // namespace

std::unique_ptr<SetupVideoPlayer> makeSystemVideoPlayer() { return std::make_unique<MediaVideoPlayer>(); }
