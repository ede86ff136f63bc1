#pragma once
// The global hotkey that brings the card forward: what the app asks the host to register, what
// the host reports it registered, and how a registered hotkey is drawn as key caps, spoken and
// matched inside a card. Plain values; the host OS picks the key-cap style.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstddef>
#include <optional>

#include "app/shell/model/protection.h"

enum class KeycapStyle { macos, linux, windows };

// The key-cap style of `os`; the app uses the detected host's.
KeycapStyle keycapStyleFor(HostOs os);
KeycapStyle hostKeycapStyle();

// A single-key shortcut inside the app: one letter key with exactly these modifiers held.
struct ItsmHotkeyActivator {
    int key = 0;  // Qt::Key_A .. Qt::Key_Z
    bool control = false;
    bool meta = false;
    bool alt = false;
    bool shift = false;

    // Whether a key press of `key` with `modifiers` (Qt::KeyboardModifiers as an int; the keypad
    // flag is ignored) triggers it.
    bool matches(int pressedKey, int modifiers) const;
    bool operator==(const ItsmHotkeyActivator&) const = default;
};

struct ItsmHotkey {
    static constexpr int kAlt = 1;
    static constexpr int kControl = 2;
    static constexpr int kShift = 4;
    static constexpr int kCommand = 8;

    int modifiers = 0;  // bit mask of the constants above
    int vk = 0;         // virtual key code: 'A'..'Z', '0'..'9'
    bool skipIfLayoutTypesIt = true;

    QStringList keycapsFor(KeycapStyle style) const;
    QString labelFor(KeycapStyle style) const;
    QString spokenFor(KeycapStyle style) const;
    // The host's style.
    QStringList keycaps() const { return keycapsFor(hostKeycapStyle()); }
    QString label() const { return labelFor(hostKeycapStyle()); }
    QString spoken() const { return spokenFor(hostKeycapStyle()); }
    // The in-app shortcut: the letter of `vk` (clamped to A..Z, so digits give A) with the
    // modifier bits as held keys.
    ItsmHotkeyActivator activator() const;
    // The map sent to the host: "modifiers", "vk", "skipIfLayoutTypesIt".
    QVariantMap toArguments() const;

    bool operator==(const ItsmHotkey&) const = default;
};

// What the host reports of its hotkey registration.
struct ItsmHotkeyStatus {
    std::optional<ItsmHotkey> hotkey;
    QString status = QStringLiteral("not configured");
    QStringList candidates;  // "<label>: <status>" per hotkey the host tried

    // Reads the card-window information map; a value of the wrong type counts as absent.
    static ItsmHotkeyStatus fromInfo(const QVariantMap& info);
    bool isUnavailable() const { return status == u"unavailable"; }
    // "no hotkey (<status>)" or "<label> registered".
    QString toString() const;
    // Candidates do not count.
    bool operator==(const ItsmHotkeyStatus& other) const { return hotkey == other.hotkey && status == other.status; }
};

// The hotkey as a card names and uses it.
struct ItsmHotkeyHint {
    QStringList keycaps;
    QString spoken;
    std::optional<ItsmHotkeyActivator> activator;

    bool isNone() const { return keycaps.isEmpty(); }
    bool operator==(const ItsmHotkeyHint&) const = default;
    // Caps, spoken text and the activator's trigger.
    std::size_t hash() const;

    // Shown outside any scope: Win, Alt, O with Meta+Alt+O.
    static const ItsmHotkeyHint& builtIn();
};

// The empty hint without a hotkey; else the hotkey's caps, spoken text and activator.
ItsmHotkeyHint hotkeyHintFor(const ItsmHotkeyStatus& status);

// Exact-type readers of a host map: a value of another type counts as absent.
namespace host_value {
std::optional<int> integer(const QVariant& value);
std::optional<double> number(const QVariant& value);
bool isTrue(const QVariant& value);
std::optional<QString> text(const QVariant& value);
}  // namespace host_value
