/*
 * Turns a protection snapshot, a count of waiting messages and the secure-access state into plain
 * values that describe the tray. TrayMenuModel::from gathers the texts, the menu entries, the
 * tooltip and the icon state; shellTrayRows then lays the entries out for one kind of tray, and
 * ShellTrayView::of adds the icon's path to give the finished view. The current time comes in as
 * an argument instead of being read here. The separator among the entries also marks where the
 * extra command rows go, so the two steps depend on each other.
 */
#include "app/shell/model/tray.h"

#include <algorithm>
#include <stdexcept>

#include "app/platform/macos/macos_shell_setup.h"
#include "app/shell/model/safe_text.h"

namespace {

const QString kDot = QStringLiteral(" · ");
const QString kTrayFolder = QStringLiteral("assets/shell/tray/");
constexpr qsizetype kTooltipLimit = 128;  // a tooltip this long or longer is cut to 126 and "…"

// An error on the cloud link counts the same as being offline, for the icon and the tooltip alike.
bool linkDown(const ProtectionSnapshot& snapshot) {
    return snapshot.cloud.state == CloudLinkState::offline || snapshot.cloud.state == CloudLinkState::error;
}

}  // namespace

QString valueName(TaskbarTheme theme) { return theme == TaskbarTheme::dark ? QStringLiteral("dark") : QStringLiteral("light"); }

QString TrayMenuEntry::nativeLabel() const { return detail ? label + u'\t' + *detail : label; }

// ---- the icon

TrayIconState TrayIconState::select(const ProtectionSnapshot& snapshot, int attention) {
    // The order of precedence is critical, then offline, then the badge: with 3 messages waiting
    // and overall needsAttention the icon is critical, and the 3 shows only in the tooltip and the
    // menu. Every kind but a badge carries count 0, so a changed message count does not make two
    // such icons compare unequal.
    switch (snapshot.overall()) {
        case OverallProtection::needsAttention: return {TrayIconKind::critical, 0};
        case OverallProtection::protectedOffline: return {TrayIconKind::offline, 0};
        case OverallProtection::checking:
        case OverallProtection::running:
            if (linkDown(snapshot)) return {TrayIconKind::offline, 0};
            break;
        case OverallProtection::protected_: break;
    }
    return attention >= 1 ? TrayIconState{TrayIconKind::badge, attention} : TrayIconState{TrayIconKind::normal, 0};
}

// A count of 9 gives "9" and 10 gives "9+". A badge built by hand with a count below 1 has no
// label, and stem() then falls back to the normal icon.
std::optional<QString> TrayIconState::badgeLabel() const {
    if (kind != TrayIconKind::badge || count < 1) return std::nullopt;
    return count < 10 ? QString::number(count) : QStringLiteral("9+");
}

QString TrayIconState::stem() const {
    switch (kind) {
        case TrayIconKind::critical: return QStringLiteral("varn_tray_critical");
        case TrayIconKind::offline: return QStringLiteral("varn_tray_offline");
        case TrayIconKind::badge:
            if (const std::optional<QString> label = badgeLabel()) {
                // The plus sign is spelled out for the file name, so "9+" ends in "badge_9plus".
                return QStringLiteral("varn_tray_badge_") + QString(*label).replace(u'+', QStringLiteral("plus"));
            }
            break;
        case TrayIconKind::normal: break;
    }
    return QStringLiteral("varn_tray_normal");
}

QString TrayIconState::pngPath(TaskbarTheme theme, int size) const {
    // Only sizes in kSizes are accepted, so a wrong size fails here and not later as a path to an
    // absent image.
    if (std::find(std::begin(kSizes), std::end(kSizes), size) == std::end(kSizes)) {
        throw std::invalid_argument("Invalid argument (size): one of [16, 20, 24, 32, 48]: " + std::to_string(size));
    }
    return kTrayFolder + stem() + u'_' + valueName(theme) + u'_' + QString::number(size) + QStringLiteral(".png");
}

// The ICO name has no size and always uses the dark variant, whatever the theme.
QString TrayIconState::icoPath() const { return kTrayFolder + stem() + QStringLiteral("_dark.ico"); }

// ---- the menu model

TrayMenuModel TrayMenuModel::from(const QDateTime& now, const ProtectionSnapshot& snapshot, int attention,
                                  const ZtnaState& ztna, const ItsmTimeFormat& format) {
    TrayMenuModel model;
    model.subline = snapshot.subline(now, format);
    model.statusWord = snapshot.statusWord();
    model.entries.append(TrayMenuEntry{false, TrayMenuAction::open, QStringLiteral("Open Varn"), std::nullopt});
    model.entries.append(TrayMenuEntry{false, TrayMenuAction::inbox, QStringLiteral("Inbox"),
                                       attention >= 1 ? std::optional<QString>(QString::number(attention)) : std::nullopt});
    // The entry is left out entirely while secure access is off; in every other phase the phase's
    // word is its detail.
    if (ztna.phase != ZtnaPhase::off) {
        model.entries.append(TrayMenuEntry{false, TrayMenuAction::secureAccess, QStringLiteral("Secure access"), phaseWord(ztna.phase)});
    }
    // shellTrayRows puts its command rows just before the first separator, so moving this one
    // moves them too.
    model.entries.append(TrayMenuEntry{true, std::nullopt, QString(), std::nullopt});
    model.entries.append(TrayMenuEntry{false, TrayMenuAction::about, QStringLiteral("About Varn"), std::nullopt});
    model.tooltip = tooltipFor(now, snapshot, attention, format);
    model.icon = TrayIconState::select(snapshot, attention);
    return model;
}

// Joins the status word and the subline without saying the word twice. A subline that is the word
// itself, or starts with the word and the dot, is returned as it is; a mere shared prefix without
// the dot does not count.
QString TrayMenuModel::statusLine() const {
    if (subline.isEmpty()) return statusWord;
    if (subline == statusWord || subline.startsWith(statusWord + kDot)) return subline;
    return statusWord + kDot + subline;
}

QString TrayMenuModel::tooltipFor(const QDateTime& now, const ProtectionSnapshot& snapshot, int attention,
                                  const ItsmTimeFormat& format) {
    QStringList parts{QStringLiteral("Varn"), snapshot.statusWord()};
    const QString synced = snapshot.cloud.syncedPhrase(now, format);
    // Running and checking mention the last sync only when the link is down, while
    // protectedOffline always does. The "offline, " prefix is left out for running.
    switch (snapshot.overall()) {
        case OverallProtection::running:
            if (linkDown(snapshot)) parts << synced;
            break;
        case OverallProtection::checking:
            if (linkDown(snapshot)) parts << QStringLiteral("offline, ") + synced;
            break;
        case OverallProtection::needsAttention: parts << snapshot.subline(now, format); break;
        case OverallProtection::protectedOffline: parts << QStringLiteral("offline, ") + synced; break;
        case OverallProtection::protected_: break;
    }
    if (attention >= 1) {
        parts << (attention == 1 ? QStringLiteral("1 message waiting") : QStringLiteral("%1 messages waiting").arg(attention));
    }
    // The limit applies to the joined text: 127 units pass unchanged, 128 are cut.
    const QString tooltip = parts.join(kDot);
    // Never splits a surrogate pair, so it may keep 125 units before the "…".
    return tooltip.size() >= kTooltipLimit ? SafeText::cut(tooltip, kTooltipLimit - 1) : tooltip;
}

// ---- rows and the view

QList<ShellTrayRow> shellTrayRows(const TrayMenuModel& model, TrayKind trayKind, bool showMessage) {
    QList<ShellTrayRow> rows{ShellTrayRow{false, model.statusLine(), false, std::nullopt, std::nullopt},
                             ShellTrayRow{true, QString(), false, std::nullopt, std::nullopt}};
    // Captures `rows` by reference and appends at the moment of the call, so where it is called
    // decides where the rows land. It may add nothing at all.
    const auto commands = [&] {
        if (showMessage) rows.append(ShellTrayRow{false, QStringLiteral("Show message"), true, std::nullopt, ShellTrayCommand::showMessage});
        if (trayKind == TrayKind::menuOnly) {
            rows.append(ShellTrayRow{false, QStringLiteral("Close Varn window"), true, std::nullopt, ShellTrayCommand::closeWindow});
        }
    };
    bool commandsPlaced = false;
    for (const TrayMenuEntry& entry : model.entries) {
        if (entry.separator) {
            // Only the first separator takes the commands; later ones are copied alone. A full
            // menu runs: status line, separator, open, inbox, secure access, commands, separator,
            // about.
            if (!commandsPlaced) {
                commands();
                commandsPlaced = true;
            }
            rows.append(ShellTrayRow{true, QString(), false, std::nullopt, std::nullopt});
            continue;
        }
        QString label;
        // The tab form is kept for clickAndRect; other kinds get the detail in brackets, so 3
        // waiting messages read "Inbox (3)".
        if (trayKind == TrayKind::clickAndRect) {
            label = entry.nativeLabel();
        } else {
            label = entry.detail ? entry.label + QStringLiteral(" (") + *entry.detail + u')' : entry.label;
        }
        rows.append(ShellTrayRow{false, label, true, entry.action, ShellTrayCommand::action});
    }
    // Without a separator among the entries the commands still appear, at the end.
    if (!commandsPlaced) commands();
    return rows;
}

ShellTrayView ShellTrayView::of(const TrayMenuModel& model, TrayKind trayKind, bool showMessage) {
    QString iconPath;
    // The resolver is optional and may return an empty path; either way the ICO path takes over,
    // so iconPath is not left empty.
    if (trayIconResolver) iconPath = trayIconResolver(model.icon, TaskbarTheme::dark);
    if (iconPath.isEmpty()) iconPath = model.icon.icoPath();
    return {shellTrayRows(model, trayKind, showMessage), iconPath, model.tooltip};
}
