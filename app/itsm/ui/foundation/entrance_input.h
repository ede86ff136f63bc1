#pragma once
// New content takes input as soon as it is seen. While an entrance draws a picture of the
// content in its place (the content itself masked, so it neither paints nor takes the
// pointer), the first press on the picture or key into the content ends the entrance at once
// and goes on to the content: the press to the control under the point the user saw, the key
// to the focused control as usual.

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <functional>

class QMouseEvent;
class QWidget;

class ItsmEntranceInput : public QObject {
public:
    struct Hooks {
        std::function<QWidget*()> content;  // the live content, or null
        std::function<void()> settle;       // ends the entrance: the content is live afterwards
        // A point of the host as drawn now → the same point of the content once live.
        std::function<QPointF(QPointF)> toContent;
    };

    // `host` is the widget the picture is drawn on; the helper lives as its child.
    ItsmEntranceInput(QWidget* host, Hooks hooks);
    ~ItsmEntranceInput() override { disarm(); }

    // While armed, input aimed at the content ends the entrance.
    void arm();
    void disarm();
    bool armed() const { return armed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool pressed(QMouseEvent* event);
    void forward(QMouseEvent* event);

    QWidget* host_;
    Hooks hooks_;
    bool armed_ = false;
    bool forwarding_ = false;
    QPointer<QWidget> target_;  // receives the rest of a press forwarded to it
    QPointF shift_;             // where the press was seen against where the live content is
};
