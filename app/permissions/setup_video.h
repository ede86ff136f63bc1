#pragma once
// The looping help videos of the setup screen. `SetupVideoPlayer` is the decoder behind a small
// interface (the app's plays through the platform's media framework, tests use a fake); it never
// makes sound. `SetupVideo` paints the player's frames itself, so it draws offscreen too: a
// spinner while loading, a crossed-out camera when the file cannot be played, the picture scaled
// to fit, and a play button over a paused video; a tap toggles play and pause.

#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class _SetupSpinner;

class SetupVideoPlayer {
public:
    enum class Status { loading, ready, failed };

    virtual ~SetupVideoPlayer() = default;
    // Opens `path` looping and muted and starts playing.
    virtual void open(const QString& path) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual bool playing() const = 0;
    virtual Status status() const = 0;
    // The latest frame (null before the first), and the video's size (empty when not reported).
    virtual QImage frame() const = 0;
    virtual QSize naturalSize() const = 0;

    // Called on the main loop whenever the status, the frame or playing changed.
    void onChanged(std::function<void()> listener) { changed_ = std::move(listener); }

protected:
    void changed() const {
        if (changed_) changed_();
    }

private:
    std::function<void()> changed_;
};

using SetupVideoPlayerMaker = std::function<std::unique_ptr<SetupVideoPlayer>()>;

// The app's player on the platform's media framework (Qt Multimedia): muted, looping, failing at
// once for a path that is not a readable file.
std::unique_ptr<SetupVideoPlayer> makeSystemVideoPlayer();
// The maker every new `SetupVideo` uses (the screenshot program and tests replace it).
SetupVideoPlayerMaker& setupVideoPlayerMaker();

class SetupVideo : public QWidget {
public:
    // `path` is the video file's full path.
    explicit SetupVideo(QString path, QWidget* parent = nullptr);
    ~SetupVideo() override;

    // Disposes of the player and opens `path` in a new one.
    void setPath(const QString& path);
    QString path() const { return path_; }
    SetupVideoPlayer* player() const { return player_.get(); }
    // The video's size as laid out: its natural size, 16 × 10 when none is known.
    QSize aspect() const;
    bool showsPlayButton() const;
    bool showsFailure() const;

    void toggle();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void changed();

    QString path_;
    std::unique_ptr<SetupVideoPlayer> player_;
    _SetupSpinner* spinner_;
};
