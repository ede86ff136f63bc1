#include "app/process/one_shot_timer.h"

void OneShotTimer::start(std::chrono::milliseconds after, std::function<void()> onFire) {
    cancel();
    const int mine = ++*generation_;
    timer_ = tickSource().every(after, [this, mine, generation = generation_, onFire = std::move(onFire)] {
        if (*generation != mine) return;  // replaced or cancelled while this tick was on its way
        ++*generation;
        // The callback runs after the periodic timer is gone, so it can neither fire twice nor
        // outlive a restart from inside the callback.
        auto run = onFire;
        auto spent = std::move(timer_);
        run();
    });
}

void OneShotTimer::cancel() {
    ++*generation_;
    timer_.reset();
}
