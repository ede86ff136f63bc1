#include "app/shell/model/tray.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <stdexcept>

#include "app/platform/macos/macos_shell_setup.h"
#include "app/shell/app/shell_tray.h"
#include "app/tests/fakes/recording_tray_facility.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

const QDateTime kNow(QDate(2025, 3, 5), QTime(12, 0), QTimeZone::utc());
const ItsmTimeFormat kFormat(std::chrono::seconds(0), true);

ProtectionSnapshot snapshot(CloudLinkState state, bool anyOff = false, bool reported = true) {
    ProtectionSnapshot made;
    if (reported) made.capabilities = {{Capability::deviceControl, !anyOff}, {Capability::dataProtection, true}};
    made.cloud.state = state;
    made.cloud.lastSync = kNow.addSecs(-600);
    return made;
}

ZtnaState ztna(ZtnaPhase phase) {
    ZtnaState state;
    state.phase = phase;
    return state;
}

QStringList labels(const QList<ShellTrayRow>& rows) {
    QStringList out;
    for (const ShellTrayRow& row : rows) out << (row.separator ? QStringLiteral("---") : row.label);
    return out;
}

TEST(TrayModelTest, IconsAndTooltips) {
    struct Row {
        const char* name;
        ProtectionSnapshot snapshot;
        int attention;
        QString stem;
        QString tooltip;
    };
    const std::vector<Row> rows{
        {"protected, nothing waiting", snapshot(CloudLinkState::connected), 0, "varn_tray_normal", "Varn · Connected"},
        {"three waiting", snapshot(CloudLinkState::connected), 3, "varn_tray_badge_3", "Varn · Connected · 3 messages waiting"},
        {"twelve waiting", snapshot(CloudLinkState::connected), 12, "varn_tray_badge_9plus",
         "Varn · Connected · 12 messages waiting"},
        {"one waiting", snapshot(CloudLinkState::connected), 1, "varn_tray_badge_1", "Varn · Connected · 1 message waiting"},
        {"needs attention hides the badge", snapshot(CloudLinkState::connected, true), 5, "varn_tray_critical",
         "Varn · Connected · Active · 5 messages waiting"},
        {"protected offline", snapshot(CloudLinkState::offline), 0, "varn_tray_offline",
         "Varn · Offline · offline, synced 10 min ago"},
        {"running with the link in error", snapshot(CloudLinkState::error, false, false), 2, "varn_tray_offline",
         "Varn · Not connected · synced 10 min ago · 2 messages waiting"},
        {"running and connected", snapshot(CloudLinkState::connected, false, false), 2, "varn_tray_badge_2",
         "Varn · Connected · 2 messages waiting"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(TrayIconState::select(row.snapshot, row.attention).stem(), row.stem) << row.name;
        EXPECT_EQ(TrayMenuModel::tooltipFor(kNow, row.snapshot, row.attention, kFormat), row.tooltip) << row.name;
    }
    EXPECT_EQ((TrayIconState{TrayIconKind::badge, 12}).badgeLabel(), QStringLiteral("9+"));
    EXPECT_EQ((TrayIconState{TrayIconKind::critical, 0}).badgeLabel(), std::nullopt);
}

TEST(TrayModelTest, LongTooltipsAreCutWithoutSplittingACharacter) {
    ProtectionSnapshot long130 = snapshot(CloudLinkState::connected);
    // "Varn · Connected · " is 19 units; the sub-line fills the rest up to 130.
    long130.capabilities[0].on = false;
    long130.secureAccessLine = QString(130 - 19, u'x');
    const QString tooltip = TrayMenuModel::tooltipFor(kNow, long130, 0, kFormat);
    EXPECT_EQ(tooltip.size(), 127);
    EXPECT_TRUE(tooltip.endsWith(QStringLiteral("x…")));
    long130.secureAccessLine = QString(125 - 19, u'x') + QStringLiteral("\U0001F600") + QStringLiteral("yyy");
    const QString pair = TrayMenuModel::tooltipFor(kNow, long130, 0, kFormat);
    EXPECT_EQ(pair.size(), 126);  // 125 units and "…": the pair stays whole or goes whole
    long130.secureAccessLine = QString(127 - 19, u'x');
    EXPECT_EQ(TrayMenuModel::tooltipFor(kNow, long130, 0, kFormat).size(), 127);  // 127 units stay
}

TEST(TrayModelTest, MenuEntriesAndStatusLine) {
    const TrayMenuModel off = TrayMenuModel::from(kNow, snapshot(CloudLinkState::connected), 0, ztna(ZtnaPhase::off), kFormat);
    QStringList names;
    for (const TrayMenuEntry& entry : off.entries) names << (entry.separator ? QStringLiteral("---") : entry.nativeLabel());
    EXPECT_EQ(names, (QStringList{"Open Varn", "Inbox", "---", "About Varn"}));
    const TrayMenuModel connecting =
        TrayMenuModel::from(kNow, snapshot(CloudLinkState::connected), 3, ztna(ZtnaPhase::connecting), kFormat);
    EXPECT_EQ(connecting.entries[2].detail, QStringLiteral("Connecting…"));
    EXPECT_EQ(connecting.entries[1].nativeLabel(), "Inbox\t3");
    EXPECT_EQ(connecting.icon, (TrayIconState{TrayIconKind::badge, 3}));

    struct Row {
        QString statusWord;
        QString subline;
        QString line;
    };
    const std::vector<Row> rows{
        {"Offline", "", "Offline"},
        {"Offline", "Offline", "Offline"},
        {"Offline", "Offline · synced 2 min ago", "Offline · synced 2 min ago"},
        {"Connected", "Active", "Connected · Active"},
        {"Offline", "Offline now", "Offline · Offline now"},
    };
    for (const Row& row : rows) {
        TrayMenuModel model;
        model.statusWord = row.statusWord;
        model.subline = row.subline;
        EXPECT_EQ(model.statusLine(), row.line) << row.subline;
    }
}

TEST(TrayModelTest, RowsPerTrayKind) {
    ZtnaState connected = ztna(ZtnaPhase::connected);
    const TrayMenuModel model = TrayMenuModel::from(kNow, snapshot(CloudLinkState::connected), 3, connected, kFormat);
    struct Row {
        TrayKind kind;
        bool showMessage;
        QStringList labels;
    };
    const std::vector<Row> rows{
        {TrayKind::anchoredItem, true,
         {"Connected · Active", "---", "Open Varn", "Inbox (3)", "Secure access (Connected)", "Show message", "---", "About Varn"}},
        {TrayKind::anchoredItem, false,
         {"Connected · Active", "---", "Open Varn", "Inbox (3)", "Secure access (Connected)", "---", "About Varn"}},
        {TrayKind::menuOnly, true,
         {"Connected · Active", "---", "Open Varn", "Inbox (3)", "Secure access (Connected)", "Show message", "Close Varn window",
          "---", "About Varn"}},
        {TrayKind::clickAndRect, false,
         {"Connected · Active", "---", "Open Varn", "Inbox\t3", "Secure access\tConnected", "---", "About Varn"}},
    };
    for (const Row& row : rows) EXPECT_EQ(labels(shellTrayRows(model, row.kind, row.showMessage)), row.labels);

    const QList<ShellTrayRow> menu = shellTrayRows(model, TrayKind::menuOnly, true);
    EXPECT_FALSE(menu[0].enabled);
    EXPECT_EQ(menu[3], (ShellTrayRow{false, "Inbox (3)", true, TrayMenuAction::inbox, ShellTrayCommand::action}));
    EXPECT_EQ(menu[6].command, ShellTrayCommand::closeWindow);

    // Without a separator the commands go at the end.
    TrayMenuModel flat = model;
    flat.entries = {TrayMenuEntry{false, TrayMenuAction::open, "Open Varn", std::nullopt}};
    EXPECT_EQ(labels(shellTrayRows(flat, TrayKind::menuOnly, true)),
              (QStringList{"Connected · Active", "---", "Open Varn", "Show message", "Close Varn window"}));
}

TEST(TrayModelTest, ViewsAndAssetPaths) {
    const TrayMenuModel model = TrayMenuModel::from(kNow, snapshot(CloudLinkState::connected), 3, ztna(ZtnaPhase::off), kFormat);
    trayIconResolver = {};
    const ShellTrayView plain = ShellTrayView::of(model, TrayKind::anchoredItem, true);
    EXPECT_EQ(plain.iconPath, "assets/shell/tray/varn_tray_badge_3_dark.ico");
    EXPECT_EQ(plain, ShellTrayView::of(model, TrayKind::anchoredItem, true));  // equal views: nothing to apply
    EXPECT_NE(plain, ShellTrayView::of(model, TrayKind::anchoredItem, false));
    trayIconResolver = [](const TrayIconState& icon, TaskbarTheme theme) { return icon.pngPath(theme); };
    EXPECT_EQ(ShellTrayView::of(model, TrayKind::anchoredItem, true).iconPath, "assets/shell/tray/varn_tray_badge_3_dark_32.png");
    trayIconResolver = [](const TrayIconState&, TaskbarTheme) { return QString(); };
    EXPECT_EQ(ShellTrayView::of(model, TrayKind::anchoredItem, true).iconPath, plain.iconPath);
    trayIconResolver = {};

    const TrayIconState normal;
    EXPECT_EQ(normal.pngPath(TaskbarTheme::light, 16), "assets/shell/tray/varn_tray_normal_light_16.png");
    try {
        normal.pngPath(TaskbarTheme::light, 64);
        ADD_FAILURE() << "size 64 accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("size"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("one of [16, 20, 24, 32, 48]"), std::string::npos);
    }
}

TEST(SystemTrayPortTest, MenuThenImageThenTooltipAndTheFirstFailureEndsTheApply) {
    RecordingTrayFacility tray;
    const TrayMenuModel model = TrayMenuModel::from(kNow, snapshot(CloudLinkState::connected), 3, ztna(ZtnaPhase::off), kFormat);
    const ShellTrayView view = ShellTrayView::of(model, TrayKind::anchoredItem, true);
    std::vector<ShellTrayRow> picked;
    SystemTrayPort port(tray);
    QFuture<void> applied = port.apply(view, [&picked](const ShellTrayRow& row) { picked.push_back(row); });
    ASSERT_TRUE(applied.isFinished());
    applied.waitForFinished();
    EXPECT_EQ(tray.calls, (QStringList{"menu 7 rows", "image " + view.iconPath, "tooltip " + view.tooltip}));
    ASSERT_EQ(tray.menu.size(), 7);
    EXPECT_EQ(tray.menu[0], (TrayFacility::MenuRow{false, view.rows[0].label, false}));
    EXPECT_TRUE(tray.menu[1].separator);
    tray.chosen(3);  // "Inbox (3)"
    tray.chosen(1);  // a separator chooses nothing
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].action, TrayMenuAction::inbox);

    tray.calls.clear();
    tray.failing = "image";
    QFuture<void> failed = port.apply(view, {});
    ASSERT_TRUE(failed.isFinished());
    EXPECT_THROW(failed.waitForFinished(), std::runtime_error);
    EXPECT_EQ(tray.calls, (QStringList{"menu 7 rows", "image " + view.iconPath}));  // no tooltip after a failed image
}

// Every asset path the model can produce is drawn into the bundle's assets.
TEST(TrayModelTest, EveryIconPathExistsInTheDrawnAssets) {
    QTemporaryDir bundle;
    ASSERT_TRUE(bundle.isValid());
    const QString assets = bundle.path() + "/assets";
    QProcess draw;
    draw.start(DRAW_BRAND_MARKS, {assets});
    ASSERT_TRUE(draw.waitForFinished(60000));
    ASSERT_EQ(draw.exitCode(), 0) << draw.readAllStandardError().toStdString();
    std::vector<TrayIconState> states{{TrayIconKind::normal, 0}, {TrayIconKind::critical, 0}, {TrayIconKind::offline, 0}};
    for (int count = 1; count <= 12; ++count) states.push_back({TrayIconKind::badge, count});
    int checked = 0;
    for (const TrayIconState& state : states) {
        for (const TaskbarTheme theme : {TaskbarTheme::light, TaskbarTheme::dark}) {
            for (const int size : TrayIconState::kSizes) {
                EXPECT_TRUE(QFile::exists(bundle.path() + '/' + state.pngPath(theme, size))) << state.pngPath(theme, size);
                ++checked;
            }
        }
        EXPECT_TRUE(QFile::exists(bundle.path() + '/' + state.icoPath())) << state.icoPath();
    }
    EXPECT_EQ(checked, 15 * 2 * 5);
}

}  // namespace
