#pragma once
// The texts the root view shows about the sign-in: the greeting (a fixed welcome, then
// "Hi <name>" once signed in) and the sign-in error ("" when none). Listeners hear every change.

#include <QString>

#include <functional>
#include <vector>

class ShowText {
public:
    static constexpr const char* kInitialGreeting = "Welcome to Varn Secure";

    static ShowText& instance();

    const QString& greeting() const { return greeting_; }
    const QString& error() const { return error_; }
    void setGreeting(const QString& text);
    void updateError(const QString& text);
    void addListener(std::function<void()> listener);

private:
    void notify();

    QString greeting_ = QString::fromLatin1(kInitialGreeting);
    QString error_;
    std::vector<std::function<void()>> listeners_;
};
