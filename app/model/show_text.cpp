#include "app/model/show_text.h"

ShowText& ShowText::instance() {
    static ShowText texts;
    return texts;
}

void ShowText::setGreeting(const QString& text) {
    if (text == greeting_) return;
    greeting_ = text;
    notify();
}

void ShowText::updateError(const QString& text) {
    if (text == error_) return;
    error_ = text;
    notify();
}

void ShowText::addListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

void ShowText::notify() {
    const auto listeners = listeners_;
    for (const auto& listener : listeners) listener();
}
