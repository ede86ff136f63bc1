#pragma once
// The acknowledge button of critical notices and quizzes. It refuses to act for one second after
// the card appears, is shown again or takes keyboard focus, so that a click or key press meant
// for something else cannot acknowledge unread; a progress line along its bottom edge shows the
// wait (not under reduced motion). A focus gain that follows a click, or a pointer-down anywhere
// in the app within 600 ms, is deliberate and does not restart the wait. Losing focus arms it.

#include <QMetaObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

#include "app/itsm/ui/foundation/buttons.h"
#include "app/model/observable.h"

class ItsmCard;
class ItsmCardController;

class StickyAckButton : public ItsmButton {
public:
    static constexpr std::chrono::milliseconds kArmDelay{1000};
    static constexpr std::chrono::milliseconds kRecentPointer{600};

    StickyAckButton(QString label, std::function<void()> onPressed, ItsmButtonKind kind = ItsmButtonKind::primary, bool large = true,
                    std::optional<QString> hint = std::nullopt, QWidget* parent = nullptr);
    ~StickyAckButton() override;

    bool armed() const { return armed_; }
    // 0 to 1 while the wait runs (0 under reduced motion and when armed).
    double progress() const;
    bool recentPointer() const { return recentPointer_; }
    void setOnFocusChangeListener(std::function<void(bool)> listener) { onFocus_ = std::move(listener); }

    void _disarm(bool initial);
    void _arm();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach();
    void cardFocusChanged(bool hasFocus);
    void shownChanged(int count);
    void refreshSemantics();
    void frame();

    std::function<void()> onPressed_;
    std::function<void(bool)> onFocus_;
    std::optional<QString> hint_;
    bool armed_ = true;
    bool attached_ = false;
    QPointer<QWidget> card_;  // the card, watched as a plain widget: it may be mid-destruction
    bool cardHadFocus_ = false;
    ItsmCardController* controller_ = nullptr;
    int lastShown_ = 0;
    Broadcast<int>::Subscription shownListener_;
    QMetaObject::Connection focusConnection_;
    bool recentPointer_ = false;
    std::shared_ptr<int> pointerGeneration_ = std::make_shared<int>(0);
    std::shared_ptr<int> armGeneration_ = std::make_shared<int>(0);
    std::chrono::milliseconds progressStart_{0};
    bool progressRunning_ = false;
    bool framing_ = false;
};
