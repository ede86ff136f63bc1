#pragma once
// Lets a text through once per window: texts that differ only in runs of four or more digits
// (ids, ports, times) count as one. Remembers at most 500 texts, the oldest forgotten first.

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <list>

#include "app/process/tick_source.h"

class LogDeDupe {
public:
    using Window = std::function<std::chrono::milliseconds()>;

    static constexpr std::size_t kMaxKeys = 500;

    // `window` is read at every call, so a changed setting applies at once.
    explicit LogDeDupe(Window window);

    // True when `text` was not accepted within the window before (then it is now).
    bool first(const QString& text);

private:
    struct Entry {
        QString key;
        TickSource::Clock::time_point acceptedAt;
    };

    Window window_;
    std::list<Entry> order_;  // oldest first
    QHash<QString, std::list<Entry>::iterator> byKey_;
};
