/*
 * Makes a repeating timer run its action once: the first tick drops the timer before the action
 * starts.
 */
#include "app/process/one_shot.h"

#include "app/process/tick_source.h"

struct OneShot::State {
    std::unique_ptr<PeriodicTimer> timer;
    std::function<void()> action;
    bool fired = false;
};

OneShot::OneShot(std::chrono::milliseconds delay, std::function<void()> action) : state_(std::make_shared<State>()) {
    state_->action = std::move(action);
    // The state owns the timer that holds this callback, so a strong pointer here would keep both
    // alive after the handle is dropped.
    state_->timer = tickSource().every(delay, [weak = std::weak_ptr<State>(state_)] {
        const auto state = weak.lock();
        if (!state || state->fired) return;
        state->fired = true;
        // Both tick sources keep the running callback alive while its timer goes.
        state->timer.reset();
        const auto action = std::move(state->action);
        action();
    });
}

OneShot::~OneShot() = default;

bool OneShot::fired() const { return state_->fired; }
