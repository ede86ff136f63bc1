#pragma once
// Pages and states swapped in place: the leaving content fades out upwards over the first 40 %
// of the theme's page-switch time while the new one fades in from 8 px below. Both are drawn
// from snapshots while the switch runs, so no widget of either page repaints; the leaving one
// is a picture only (no input, no focus, not in the accessibility tree). The entering page
// takes input at once: a press on it or a key into it ends the switch. Focus inside the leaving
// page (or nowhere) moves to the first control of the new page that takes Tab focus. `MeasureSize` reports its child's size after the
// frame in which it changed.

#include <QPixmap>
#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/itsm/ui/foundation/animation_clock.h"

class ItsmEntranceInput;
struct ItsmMotion;

class FadeThroughSwitcher : public QWidget {
public:
    explicit FadeThroughSwitcher(QWidget* parent = nullptr, QPointF direction = QPointF(0, 1));

    // Shows `page` (owned from now on); a page with the current key only replaces it in place.
    void setChild(QWidget* page, const QString& key);
    QWidget* current() const { return current_; }
    // The direction the next switch slides in (a page order can change it between switches).
    void setDirection(QPointF direction) { direction_ = direction; }
    QPointF direction() const { return direction_; }
    QString currentKey() const { return key_; }
    bool leaving() const { return !leaving_.isNull(); }
    QSize leavingSize() const { return leavingSize_; }
    double value() const { return t_.value(); }
    bool running() const { return running_; }

    // The leaving content's opacity and the entering content's progress at controller value t.
    static double outOpacity(double t, const ItsmMotion& motion);
    static double inProgress(double t, const ItsmMotion& motion);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Wrapping content keeps its height for the switcher's width.
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void tick();
    void finish();
    QPointF toContent(QPointF point) const;

    ItsmEntranceInput* input_;
    QPointF direction_;
    QWidget* current_ = nullptr;
    QString key_;
    QSize memo_;  // the current page's last laid-out size
    QPixmap leaving_;
    QSize leavingSize_;
    QPixmap entering_;
    ItsmTween<double> t_;
    bool running_ = false;
    int generation_ = 0;
};

class MeasureSize : public QWidget {
public:
    MeasureSize(QWidget* child, std::function<void(QSize)> onChange, QWidget* parent = nullptr);

    // Lays it out at `geometry`; a new size is reported after the frame even while it is not on
    // a shown window, where Qt holds its resize event back until the window is shown.
    void place(const QRect& geometry);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void reportAfterTheFrame();

    std::function<void(QSize)> onChange_;
    std::optional<QSize> reported_;
    bool queued_ = false;
};
