#pragma once
// The allow test for links in organisation text below a widget: the campaign view places one
// with the feed's link policy, the inbox detail places none. Markdown views below rebuild when a
// scope with another identity replaces it; two scopes that bind the same method of the same
// object are the same scope, however often they are made.

#include <QByteArray>
#include <QEvent>
#include <QUrl>

#include <cstring>
#include <functional>
#include <optional>

class QObject;
class QWidget;

class ItsmLinkScope {
public:
    using Predicate = std::function<bool(const QUrl&)>;

    // `object` and `method` name what the predicate runs; they make its identity.
    ItsmLinkScope(Predicate allows, const void* object, QByteArray method)
        : allows_(std::move(allows)), object_(object), method_(std::move(method)) {}

    // A scope running `(object->*method)(url)`.
    template <typename T>
    static ItsmLinkScope bind(const T* object, bool (T::*method)(const QUrl&) const) {
        QByteArray identity(sizeof method, Qt::Uninitialized);
        std::memcpy(identity.data(), &method, sizeof method);
        return ItsmLinkScope([object, method](const QUrl& url) { return (object->*method)(url); }, object, identity);
    }

    bool allows(const QUrl& url) const { return allows_ && allows_(url); }
    // Same object, same method.
    bool operator==(const ItsmLinkScope& other) const { return object_ == other.object_ && method_ == other.method_; }

    // Places `scope` on `widget` (none removes it); the subtree hears of it only when the
    // identity changed.
    static void place(QWidget* widget, std::optional<ItsmLinkScope> scope);
    // The nearest scope at or above `context`, or null.
    static const ItsmLinkScope* maybeOf(const QObject* context);
    // Sent to every widget of a subtree whose scope changed.
    static QEvent::Type changeEventType();

private:
    Predicate allows_;
    const void* object_;
    QByteArray method_;
};
