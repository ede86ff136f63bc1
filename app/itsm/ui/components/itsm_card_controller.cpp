#include "app/itsm/ui/components/itsm_card_controller.h"

#include "app/itsm/ui/components/itsm_card.h"

ItsmCardController::~ItsmCardController() {
    if (card_ != nullptr) card_->_forgetController(this);
}

int ItsmCardController::shown() {
    const int before = shown_.value();
    shown_.set(before + 1);
    return before;
}

bool ItsmCardController::focusPrimary(const QString& reason) {
    if (card_ == nullptr) return false;
    if (reason == u"click") {
        clickFocus_ = true;
        clickTimer_.start(kClickFocusWindow, [this] { clickFocus_ = false; });
    }
    card_->_focusPrimary();
    return true;
}

bool ItsmCardController::takeClickFocus() {
    const bool was = clickFocus_;
    clickFocus_ = false;
    clickTimer_.cancel();
    return was;
}

void ItsmCardController::_attach(ItsmCard* card) { card_ = card; }

void ItsmCardController::_detach(ItsmCard* card) {
    if (card_.data() == card) card_ = nullptr;
}
