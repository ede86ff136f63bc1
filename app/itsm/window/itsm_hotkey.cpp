#include "app/itsm/window/itsm_hotkey.h"

#include <QHash>

#include <algorithm>
#include <limits>

namespace host_value {

std::optional<int> integer(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::UShort:
            return value.toInt();
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong: {
            bool ok = false;
            const qlonglong wide = value.toLongLong(&ok);
            if (!ok || (value.typeId() == QMetaType::ULongLong && value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qlonglong>::max())))
                return std::nullopt;
            if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) return std::nullopt;
            return static_cast<int>(wide);
        }
        default:
            return std::nullopt;
    }
}

std::optional<double> number(const QVariant& value) {
    if (integer(value)) return static_cast<double>(*integer(value));
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) return value.toDouble();
    return std::nullopt;
}

bool isTrue(const QVariant& value) { return value.typeId() == QMetaType::Bool && value.toBool(); }

std::optional<QString> text(const QVariant& value) {
    if (value.typeId() == QMetaType::QString) return value.toString();
    return std::nullopt;
}

}  // namespace host_value

KeycapStyle keycapStyleFor(HostOs os) {
    switch (os) {
        case HostOs::macos: return KeycapStyle::macos;
        case HostOs::linux: return KeycapStyle::linux;
        case HostOs::windows: return KeycapStyle::windows;
    }
    return KeycapStyle::macos;
}

KeycapStyle hostKeycapStyle() { return keycapStyleFor(HostPlatform::detected.os); }

bool ItsmHotkeyActivator::matches(int pressedKey, int modifiers) const {
    if (pressedKey != key) return false;
    const auto held = [modifiers](Qt::KeyboardModifier flag) { return (modifiers & flag) != 0; };
    return held(Qt::ControlModifier) == control && held(Qt::MetaModifier) == meta && held(Qt::AltModifier) == alt &&
           held(Qt::ShiftModifier) == shift;
}

namespace {

QString keyFor(int vk) { return vk >= 48 && vk <= 90 ? QString(QChar(vk)) : QStringLiteral("?"); }

}  // namespace

QStringList ItsmHotkey::keycapsFor(KeycapStyle style) const {
    QStringList caps;
    const auto has = [this](int bit) { return (modifiers & bit) != 0; };
    if (style == KeycapStyle::macos) {
        if (has(kControl)) caps << QStringLiteral("⌃");
        if (has(kAlt)) caps << QStringLiteral("⌥");
        if (has(kShift)) caps << QStringLiteral("⇧");
        if (has(kCommand)) caps << QStringLiteral("⌘");
    } else {
        if (has(kControl)) caps << QStringLiteral("Ctrl");
        if (has(kCommand)) caps << (style == KeycapStyle::linux ? QStringLiteral("Super") : QStringLiteral("Win"));
        if (has(kAlt)) caps << QStringLiteral("Alt");
        if (has(kShift)) caps << QStringLiteral("Shift");
    }
    caps << keyFor(vk);
    return caps;
}

QString ItsmHotkey::labelFor(KeycapStyle style) const {
    return keycapsFor(style).join(style == KeycapStyle::macos ? QString() : QStringLiteral("+"));
}

QString ItsmHotkey::spokenFor(KeycapStyle style) const {
    QStringList words;
    const auto has = [this](int bit) { return (modifiers & bit) != 0; };
    if (style == KeycapStyle::macos) {
        if (has(kControl)) words << QStringLiteral("Control");
        if (has(kAlt)) words << QStringLiteral("Option");
        if (has(kShift)) words << QStringLiteral("Shift");
        if (has(kCommand)) words << QStringLiteral("Command");
    } else {
        if (has(kControl)) words << QStringLiteral("Control");
        if (has(kCommand)) words << (style == KeycapStyle::linux ? QStringLiteral("Super") : QStringLiteral("Windows"));
        if (has(kAlt)) words << QStringLiteral("Alt");
        if (has(kShift)) words << QStringLiteral("Shift");
    }
    words << keyFor(vk);
    return words.join(u' ');
}

ItsmHotkeyActivator ItsmHotkey::activator() const {
    ItsmHotkeyActivator activator;
    activator.key = Qt::Key_A + std::clamp(vk - 65, 0, 25);
    activator.control = (modifiers & kControl) != 0;
    activator.meta = (modifiers & kCommand) != 0;
    activator.alt = (modifiers & kAlt) != 0;
    activator.shift = (modifiers & kShift) != 0;
    return activator;
}

QVariantMap ItsmHotkey::toArguments() const {
    return {{QStringLiteral("modifiers"), modifiers}, {QStringLiteral("vk"), vk}, {QStringLiteral("skipIfLayoutTypesIt"), skipIfLayoutTypesIt}};
}

ItsmHotkeyStatus ItsmHotkeyStatus::fromInfo(const QVariantMap& info) {
    ItsmHotkeyStatus result;
    const QVariant candidates = info.value(QStringLiteral("hotkeyCandidates"));
    if (candidates.typeId() == QMetaType::QVariantList) {
        for (const QVariant& item : candidates.toList()) {
            if (item.typeId() != QMetaType::QVariantMap) continue;
            const QVariantMap candidate = item.toMap();
            const auto modifiers = host_value::integer(candidate.value(QStringLiteral("modifiers")));
            const auto vk = host_value::integer(candidate.value(QStringLiteral("vk")));
            if (!modifiers || !vk) continue;
            const ItsmHotkey tried{*modifiers, *vk, true};
            result.candidates << tried.label() + QStringLiteral(": ") + candidate.value(QStringLiteral("status")).toString();
        }
    }
    if (const auto status = host_value::text(info.value(QStringLiteral("hotkeyStatus")))) result.status = *status;
    const auto modifiers = host_value::integer(info.value(QStringLiteral("hotkeyModifiers")));
    const auto vk = host_value::integer(info.value(QStringLiteral("hotkeyVk")));
    if (host_value::isTrue(info.value(QStringLiteral("hotkeyRegistered"))) && modifiers && vk && *vk != 0)
        result.hotkey = ItsmHotkey{*modifiers, *vk, true};
    return result;
}

QString ItsmHotkeyStatus::toString() const {
    if (!hotkey) return QStringLiteral("no hotkey (") + status + u')';
    return hotkey->label() + QStringLiteral(" registered");
}

std::size_t ItsmHotkeyHint::hash() const {
    std::size_t seed = qHash(keycaps);
    seed = qHashMulti(seed, spoken, activator ? activator->key : -1);
    return seed;
}

const ItsmHotkeyHint& ItsmHotkeyHint::builtIn() {
    static const ItsmHotkeyHint hint{{QStringLiteral("Win"), QStringLiteral("Alt"), QStringLiteral("O")},
                                     QStringLiteral("Windows Alt O"),
                                     ItsmHotkeyActivator{Qt::Key_O, false, true, true, false}};
    return hint;
}

ItsmHotkeyHint hotkeyHintFor(const ItsmHotkeyStatus& status) {
    if (!status.hotkey) return {};
    return {status.hotkey->keycaps(), status.hotkey->spoken(), status.hotkey->activator()};
}
