#pragma once
// The media tile's content for one permission: a picture shown whole, scaled to fit, or a
// looping video. Asset names are resolved inside the app's bundle; a picture that cannot be
// read leaves the tile empty.

#include <QImage>
#include <QWidget>

#include "app/permissions/setup_media.h"

class SetupVideo;

class SetupMediaView : public QWidget {
public:
    explicit SetupMediaView(SetupMedia media, QWidget* parent = nullptr);

    const SetupMedia& media() const { return media_; }
    SetupVideo* video() const { return video_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    SetupMedia media_;
    QImage picture_;
    SetupVideo* video_ = nullptr;
};
