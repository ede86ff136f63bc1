/*
 * Passes a change to the subscribed listeners through a Broadcast, with a wrapper around each
 * listener that catches and reports what it throws.
 */
#include "app/itsm/change_notifier.h"

#include "app/itsm/itsm_warn.h"
#include "app/service/stack_trace.h"

ChangeNotifier::ChangeNotifier(QString owner) : owner_(std::move(owner)) {}

ChangeNotifier::Subscription ChangeNotifier::listen(std::function<void()> listener) {
    // The owner's name is copied into the wrapper, so reporting does not reach back into the
    // notifier.
    return changes_.listen([owner = owner_, listener = std::move(listener)](const Changed&) {
        try {
            listener();
        } catch (...) {
            reportFailure(owner + QStringLiteral(": a listener failed"), std::current_exception(), StackTrace::here());
        }
    });
}

void ChangeNotifier::addListener(std::function<void()> listener) { kept_.push_back(listen(std::move(listener))); }

void ChangeNotifier::notify() { changes_.send(Changed{}); }
