/*
 * Keeps one process-wide probe pointer and substitutes a built-in probe, which answers every call
 * with a failure, while none is set.
 */
#include "app/permissions/permission_probe.h"

#include <atomic>

namespace {

class AbsentProbe final : public PermissionProbe {
public:
    void profileInstalled(std::function<void(bool)> done) override { done(false); }
    void open(const QString& target, std::function<void(std::optional<QString>)> done) override {
        done(QStringLiteral("no way to open %1 on this host").arg(target));
    }
};

std::atomic<PermissionProbe*> installed{nullptr};

}  // namespace

PermissionProbe& permissionProbe() {
    static AbsentProbe absent;
    PermissionProbe* probe = installed.load();
    return probe != nullptr ? *probe : absent;
}

// Callers receive a plain reference, so the probe must outlive its use.
void setPermissionProbe(PermissionProbe* probe) { installed.store(probe); }
