#pragma once
// A place whose content is swapped with a cross-fade: the leaving content, kept as a picture,
// fades out above the entering one while that fades in. The picture takes no input. A zero
// duration swaps at once.

#include <QPixmap>
#include <QWidget>

#include <chrono>

#include "app/itsm/ui/foundation/animation_clock.h"

class QGraphicsOpacityEffect;

class _SetupCrossFade : public QWidget {
public:
    explicit _SetupCrossFade(QWidget* parent = nullptr);

    // Shows `content` (owned from now on) in place of the present one.
    void setContent(QWidget* content, std::chrono::milliseconds duration, QEasingCurve curve = QEasingCurve(QEasingCurve::Linear));
    QWidget* content() const { return content_; }
    bool fading() const { return !leaving_.isNull(); }
    // The entering content's opacity now.
    double progress() const { return fade_.value(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Leaving;
    void tick();

    QWidget* content_ = nullptr;
    QGraphicsOpacityEffect* effect_ = nullptr;
    Leaving* overlay_;
    QPixmap leaving_;
    ItsmTween<double> fade_;
    bool frameQueued_ = false;
};
