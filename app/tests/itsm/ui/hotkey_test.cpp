#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>

#include "app/itsm/window/hotkey_scope.h"
#include "app/itsm/window/itsm_hotkey.h"
#include "app/itsm/window/keycap.h"
#include "app/platform/keyboard_state.h"
#include "app/itsm/ui/theme/itsm_theme.h"

#include <cmath>

namespace {

struct LabelRow {
    int modifiers;
    int vk;
    KeycapStyle style;
    QString label;
    QString spoken;
};

TEST(ItsmHotkey, LabelsAndSpokenTextsPerStyle) {
    const std::vector<LabelRow> rows = {
        {11, 79, KeycapStyle::macos, "⌃⌥⌘O", "Control Option Command O"},
        {15, 79, KeycapStyle::macos, "⌃⌥⇧⌘O", "Control Option Shift Command O"},
        {11, 79, KeycapStyle::windows, "Ctrl+Win+Alt+O", "Control Windows Alt O"},
        {15, 79, KeycapStyle::linux, "Ctrl+Super+Alt+Shift+O", "Control Super Alt Shift O"},
        {0, 48, KeycapStyle::macos, "0", "0"},
        {1, 90, KeycapStyle::macos, "⌥Z", "Option Z"},
        {8, 91, KeycapStyle::macos, "⌘?", "Command ?"},  // above 'Z'
        {8, 47, KeycapStyle::macos, "⌘?", "Command ?"},  // below '0'
    };
    for (const LabelRow& row : rows) {
        const ItsmHotkey hotkey{row.modifiers, row.vk, false};
        EXPECT_EQ(hotkey.labelFor(row.style), row.label) << row.modifiers << " " << row.vk;
        EXPECT_EQ(hotkey.spokenFor(row.style), row.spoken) << row.modifiers << " " << row.vk;
    }
    EXPECT_EQ(ItsmHotkey({11, 79, false}).keycapsFor(KeycapStyle::macos), QStringList({"⌃", "⌥", "⌘", "O"}));
    // This system reports macOS.
    EXPECT_EQ(ItsmHotkey({11, 79, false}).label(), QStringLiteral("⌃⌥⌘O"));
    EXPECT_TRUE(HostPlatform::detected.nativeCardWindow());
}

TEST(ItsmHotkey, ActivatorTakesTheLetterAndTheModifierBits) {
    const ItsmHotkeyActivator o = ItsmHotkey{11, 79, false}.activator();
    EXPECT_EQ(o, (ItsmHotkeyActivator{Qt::Key_O, true, true, true, false}));
    EXPECT_EQ(ItsmHotkey({4, 49, false}).activator(), (ItsmHotkeyActivator{Qt::Key_A, false, false, false, true}));  // a digit maps to A
    EXPECT_EQ(ItsmHotkey({0, 200, false}).activator().key, Qt::Key_Z);
    EXPECT_TRUE(o.matches(Qt::Key_O, Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier | Qt::KeypadModifier));
    EXPECT_FALSE(o.matches(Qt::Key_O, Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier));
    EXPECT_FALSE(o.matches(Qt::Key_P, Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier));
}

TEST(ItsmHotkeyStatus, FromInfoReadsTheRegisteredHotkeyAndItsCandidates) {
    const QVariantMap info = {
        {"hotkeyRegistered", true},
        {"hotkeyModifiers", 11},
        {"hotkeyVk", 79},
        {"hotkeyStatus", "registered"},
        {"hotkeyCandidates", QVariantList{QVariantMap{{"modifiers", 11}, {"vk", 79}, {"status", "taken"}},
                                          QVariantMap{{"modifiers", "11"}, {"vk", 79}, {"status", "skipped"}},
                                          QStringLiteral("not a map"),
                                          QVariantMap{{"modifiers", 15}, {"vk", 79}, {"status", "ok"}}}},
    };
    const ItsmHotkeyStatus status = ItsmHotkeyStatus::fromInfo(info);
    ASSERT_TRUE(status.hotkey.has_value());
    EXPECT_EQ(*status.hotkey, (ItsmHotkey{11, 79, true}));
    EXPECT_EQ(status.status, QStringLiteral("registered"));
    EXPECT_EQ(status.candidates, QStringList({"⌃⌥⌘O: taken", "⌃⌥⇧⌘O: ok"}));
    EXPECT_EQ(status.toString(), QStringLiteral("⌃⌥⌘O registered"));
}

struct StatusRow {
    const char* name;
    QVariantMap info;
    bool hasHotkey;
    QString status;
};

TEST(ItsmHotkeyStatus, AnythingButAnIntegerNonZeroKeyOfARegisteredHotkeyGivesNone) {
    const std::vector<StatusRow> rows = {
        {"empty", {}, false, "not configured"},
        {"no vk", {{"hotkeyRegistered", true}, {"hotkeyModifiers", 11}}, false, "not configured"},
        {"vk 0", {{"hotkeyRegistered", true}, {"hotkeyModifiers", 11}, {"hotkeyVk", 0}}, false, "not configured"},
        {"vk double", {{"hotkeyRegistered", true}, {"hotkeyModifiers", 11}, {"hotkeyVk", 79.0}}, false, "not configured"},
        {"vk text", {{"hotkeyRegistered", true}, {"hotkeyModifiers", 11}, {"hotkeyVk", "79"}}, false, "not configured"},
        {"flag text", {{"hotkeyRegistered", "true"}, {"hotkeyModifiers", 11}, {"hotkeyVk", 79}}, false, "not configured"},
        {"not registered", {{"hotkeyRegistered", false}, {"hotkeyModifiers", 11}, {"hotkeyVk", 79}, {"hotkeyStatus", "taken"}}, false, "taken"},
        {"status not text", {{"hotkeyStatus", 5}}, false, "not configured"},
        {"unavailable", {{"hotkeyStatus", "unavailable"}, {"hotkeyRegistered", false}}, false, "unavailable"},
        {"64-bit ints", {{"hotkeyRegistered", true}, {"hotkeyModifiers", qlonglong(11)}, {"hotkeyVk", qlonglong(79)}}, true, "not configured"},
    };
    for (const StatusRow& row : rows) {
        SCOPED_TRACE(row.name);
        const ItsmHotkeyStatus status = ItsmHotkeyStatus::fromInfo(row.info);
        EXPECT_EQ(status.hotkey.has_value(), row.hasHotkey);
        EXPECT_EQ(status.status, row.status);
        if (!row.hasHotkey) {
            EXPECT_EQ(status.toString(), QStringLiteral("no hotkey (") + row.status + u')');
            EXPECT_TRUE(hotkeyHintFor(status).isNone());  // the card shows no key caps
        }
    }
    EXPECT_TRUE(ItsmHotkeyStatus::fromInfo({{"hotkeyStatus", "unavailable"}}).isUnavailable());
}

TEST(ItsmHotkeyStatus, CandidatesDoNotCountForEquality) {
    ItsmHotkeyStatus a{ItsmHotkey{11, 79, true}, QStringLiteral("ok"), {QStringLiteral("one")}};
    ItsmHotkeyStatus b{ItsmHotkey{11, 79, true}, QStringLiteral("ok"), {}};
    EXPECT_EQ(a, b);
    b.status = QStringLiteral("other");
    EXPECT_NE(a, b);
}

TEST(ItsmHotkeyHint, HintsFollowTheStatusAndCompareByValue) {
    const ItsmHotkeyHint none = hotkeyHintFor({});
    EXPECT_TRUE(none.isNone());
    EXPECT_EQ(none.spoken, QString());
    EXPECT_FALSE(none.activator.has_value());

    const ItsmHotkeyHint hint = hotkeyHintFor({ItsmHotkey{15, 79, true}, QStringLiteral("ok"), {}});
    EXPECT_EQ(hint.keycaps, QStringList({"⌃", "⌥", "⇧", "⌘", "O"}));
    EXPECT_EQ(hint.spoken, QStringLiteral("Control Option Shift Command O"));
    EXPECT_EQ(hint, hotkeyHintFor({ItsmHotkey{15, 79, true}, QStringLiteral("other"), {}}));
    EXPECT_EQ(hint.hash(), hotkeyHintFor({ItsmHotkey{15, 79, true}, QStringLiteral("other"), {}}).hash());
    EXPECT_NE(hint, hotkeyHintFor({ItsmHotkey{11, 79, true}, QStringLiteral("ok"), {}}));

    const ItsmHotkeyHint& builtIn = ItsmHotkeyHint::builtIn();
    EXPECT_EQ(builtIn.keycaps, QStringList({"Win", "Alt", "O"}));
    EXPECT_EQ(builtIn.spoken, QStringLiteral("Windows Alt O"));
    EXPECT_EQ(*builtIn.activator, (ItsmHotkeyActivator{Qt::Key_O, false, true, true, false}));
}

// Counts the scope's change events.
class Listener : public QWidget {
public:
    using QWidget::QWidget;
    int changes = 0;

protected:
    bool event(QEvent* event) override {
        if (event->type() == ItsmHotkeyScope::changeEventType()) ++changes;
        return QWidget::event(event);
    }
};

TEST(ItsmHotkeyScope, TheNearestScopeAnswersElseTheBuiltInHint) {
    QWidget outer;
    auto* middle = new QWidget(&outer);
    auto* inner = new Listener(middle);
    EXPECT_EQ(ItsmHotkeyScope::of(inner), ItsmHotkeyHint::builtIn());

    const ItsmHotkeyHint hint = hotkeyHintFor({ItsmHotkey{11, 79, true}, QStringLiteral("ok"), {}});
    ItsmHotkeyScope::place(&outer, hint);
    EXPECT_EQ(ItsmHotkeyScope::of(inner), hint);
    EXPECT_EQ(inner->changes, 1);
    ItsmHotkeyScope::place(&outer, hotkeyHintFor({ItsmHotkey{11, 79, true}, QStringLiteral("other"), {}}));
    EXPECT_EQ(inner->changes, 1);  // an equal hint tells nobody

    ItsmHotkeyScope::place(middle, ItsmHotkeyHint{});  // the main window's empty hint
    EXPECT_TRUE(ItsmHotkeyScope::of(inner).isNone());
    EXPECT_EQ(inner->changes, 2);
    ItsmHotkeyScope::place(middle, std::nullopt);
    EXPECT_EQ(ItsmHotkeyScope::of(inner), hint);
    EXPECT_EQ(inner->changes, 3);
}

TEST(Keycap, CapsAreAtLeast22By20WithSixPixelsBesideTheLabel) {
    Keycap narrow(QStringLiteral("O"));
    EXPECT_GE(narrow.sizeHint().width(), 22);
    EXPECT_GE(narrow.sizeHint().height(), 20);
    Keycap wide(QStringLiteral("Shift"));
    const QFontMetricsF metrics(ItsmTheme::of(&wide)->typography->micro.font());
    EXPECT_EQ(wide.sizeHint().width(), std::max(22, static_cast<int>(std::ceil(metrics.horizontalAdvance("Shift") + 12))));

    KeycapRow row(ItsmHotkeyHint::builtIn().keycaps, ItsmHotkeyHint::builtIn().spoken);
    QStringList labels;
    for (Keycap* cap : row.caps()) labels << cap->label();
    EXPECT_EQ(labels, QStringList({"Win", "Alt", "O"}));
    EXPECT_EQ(row.accessibleName(), QStringLiteral("Windows Alt O"));
}

TEST(NativeKeyboardState, FollowsTheRightAltKeysNativeCodes) {
    NativeKeyboardState state;
    state._onKey(NativeKeyboardState::kAltR, true);
    EXPECT_TRUE(state.rightAltDown());
    state._onKey(0xffe9, false);  // left Alt released
    EXPECT_TRUE(state.rightAltDown());
    state._onKey(NativeKeyboardState::kAltR, false);
    EXPECT_FALSE(state.rightAltDown());
    state._onKey(NativeKeyboardState::kIsoLevel3Shift, true);
    EXPECT_TRUE(state.rightAltDown());
}

}  // namespace
