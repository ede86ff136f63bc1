/*
 * The constructor installs a Diagnostics sink that appends each level and text to a list under a
 * mutex, and the readers hand out copies of that list. The destructor sets the sink to null and
 * does not restore an earlier one, so two captures must not overlap.
 */
#pragma once
// Collects what the notification library reports while it lives; removes its sink afterwards.

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "notification/Diagnostics.h"

namespace notification::testing {

class DiagnosticsCapture {
public:
    struct Entry {
        DiagnosticLevel level;
        std::string message;
    };

    DiagnosticsCapture() {
        Diagnostics::setSink([this](DiagnosticLevel level, const std::string& message) {
            std::lock_guard lock(mutex_);
            entries_.push_back({level, message});
        });
    }
    ~DiagnosticsCapture() { Diagnostics::setSink(nullptr); }
    // The sink holds this object's address, and the destructor of a copy would remove the sink
    // while the original is still in use.
    DiagnosticsCapture(const DiagnosticsCapture&) = delete;
    DiagnosticsCapture& operator=(const DiagnosticsCapture&) = delete;

    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        // entries() takes the lock itself and std::mutex is not recursive, so this method must not
        // lock first.
        for (const Entry& entry : entries()) out.push_back(entry.message);
        return out;
    }

    // How many messages contain the text.
    std::size_t count(const std::string& part) const {
        const auto all = messages();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& m) { return m.find(part) != std::string::npos; }));
    }

    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace notification::testing
