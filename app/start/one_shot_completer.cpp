/*
 * Keeps callbacks until one event has happened, then runs them once; later ones run straight away
 * inside whenCompleted.
 */
#include "app/start/one_shot_completer.h"

void OneShotCompleter::complete() {
    if (completed_) return;
    completed_ = true;
    // With completed_ already set, a waiter added from a waiter runs at once and never touches
    // this list.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& then : waiting) then();
}

void OneShotCompleter::whenCompleted(std::function<void()> then) {
    if (completed_) {
        then();
        return;
    }
    waiting_.push_back(std::move(then));
}

OneShotCompleter& _appFirstFrame() {
    static OneShotCompleter firstFrame;
    return firstFrame;
}
