#pragma once
// The app's own themed tooltip on a widget: shown 500 ms after the pointer enters it, hidden
// when it leaves or is pressed. The popup is not part of the accessibility tree (the control
// carries its own label).

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

class ItsmTooltip : public QObject {
public:
    ItsmTooltip(QWidget* target, QString message);
    ~ItsmTooltip() override;

    QString message() const { return message_; }
    bool isShown() const;
    QWidget* popup() const { return popup_; }

    static constexpr int kWaitMs = 500;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show();
    void hide();

    QWidget* target_;
    QString message_;
    QWidget* popup_ = nullptr;
    int generation_ = 0;
};
