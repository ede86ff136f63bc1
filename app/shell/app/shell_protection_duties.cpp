#include "app/shell/app/shell_protection_duties.h"

#include "app/shell/app/shell_app.h"
#include "app/shell/app/shell_async.h"
#include "app/shell/data/app_json_policy.h"
#include "app/shell/data/protection_words.h"
#include "app/shell/surfaces/protection/protection_feature_page.h"

void joinProtectionPolicy(ShellApp& shell, AppJsonPolicy& policy, const ShellSurfacesPlugin& plugin) {
    shell.setSummarySource([&plugin] { return plugin.summary().current(); }, &plugin);
    shell.setFingerprintSource([&plugin] { return readyFuture(plugin.policyFingerprint().value_or(QString())); });
    shell.tipSource = [&policy]() -> std::optional<bool> {
        const auto& report = policy.report();
        if (!report || report->tipOfTheDay == OptionalFlag::Unset) return std::nullopt;
        return report->tipOfTheDay == OptionalFlag::On;
    };
    policy.addListener([&shell] { shell.refresh(); });
    registerProtectionPages(plugin);
}
