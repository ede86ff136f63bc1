#pragma once
// The window code's handle on the card it shows: move keyboard focus to the card's primary
// control, tell the card it was shown again, and remember for a short while that focus came by
// a click (the sticky acknowledge button must not take a click-focus as a deliberate press).

#include <QPointer>
#include <QString>

#include <chrono>

#include "app/model/observable.h"
#include "app/process/one_shot_timer.h"

class ItsmCard;

class ItsmCardController {
public:
    static constexpr std::chrono::milliseconds kClickFocusWindow{600};

    ItsmCardController() = default;
    ~ItsmCardController();
    ItsmCardController(const ItsmCardController&) = delete;
    ItsmCardController& operator=(const ItsmCardController&) = delete;

    // Adds 1 to the shown counter; answers the value before.
    int shown();
    Observable<int>& shownCounter() { return shown_; }

    // False (and nothing else) without an attached card. Otherwise a "click" reason sets the
    // click-focus flag for 600 ms (restarting the window), and the card focuses its primary
    // control when it has one; true.
    bool focusPrimary(const QString& reason);
    // The click-focus flag, cleared (and its timer cancelled) by the read.
    bool takeClickFocus();
    bool clickFocusPending() const { return clickFocus_; }

    ItsmCard* attached() const { return card_; }
    // The card's registration (ItsmCard calls these).
    void _attach(ItsmCard* card);
    // Only when `card` is still the attached one.
    void _detach(ItsmCard* card);

private:
    QPointer<ItsmCard> card_;
    Observable<int> shown_{0};
    bool clickFocus_ = false;
    OneShotTimer clickTimer_;
};
