#include "app/shell/app/shell_toasts.h"

#include "app/config/itsm_config.h"
#include "app/shell/model/safe_text.h"

namespace {

constexpr qsizetype kTextToastUnits = 200;

}  // namespace

ShellToaster::ShellToaster(Clock clock, ShellToastPort& port)
    : clock_(std::move(clock)), port_(port), policy_(SecurityToastPolicy::fromSettings()) {}

QString ShellToaster::textTag(const QString& text) { return QStringLiteral("service-") + _fnv(text); }

bool ShellToaster::_repeat(const QString& body) {
    const std::chrono::milliseconds now = clock_();
    const std::chrono::milliseconds window = ItsmConfig::shellToastRepeatWindow();
    for (auto it = shown_.begin(); it != shown_.end();) {
        it = now - it.value() >= window ? shown_.erase(it) : std::next(it);
    }
    const bool repeated = shown_.contains(body);
    shown_.insert(body, now);
    return repeated;
}

QFuture<ShellToastShown> ShellToaster::showText(const QString& text) {
    const QString body = SafeText::cut(SafeText::xmlChars(text.trimmed()), kTextToastUnits);
    const QString tag = textTag(body);
    const bool replaced = _repeat(body);
    const ShellToast toast{tag, kSystemToastGroup, QStringLiteral("Varn"), QStringLiteral("Varn"), body,
                           QStringLiteral("action=inbox"), false};
    return port_.show(toast).then([tag, replaced](bool) {
        return ShellToastShown{tag, kSystemToastGroup, false, replaced};
    });
}

QFuture<ShellToastShown> ShellToaster::showSecurity(const InboxItem& item, const QList<InboxItem>& recent) {
    const SecurityToastContent content = policy_.contentFor(item, recent);
    const ShellToast toast{content.tag(), kSecurityToastGroup, content.header, content.title, content.body,
                           content.launchArgument(), content.critical};
    const ShellToastShown shown{toast.tag, kSecurityToastGroup, content.count >= 2, false};
    ShellToastPort& port = port_;
    const auto showIt = [&port, toast, shown] {
        return port.show(toast).then([shown](bool) { return shown; });
    };
    if (content.count <= 1) return showIt();
    // The digest replaces every single event toast: it goes up only after they are gone.
    return port_.removeGroup(kSecurityToastGroup).then([showIt](bool) { return showIt(); }).unwrap();
}
