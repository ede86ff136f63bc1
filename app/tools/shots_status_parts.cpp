// The "status-parts" area: the tray flyout's status views: the hero in each protection state,
// information rows, the secure-access tile connected with rates, connecting, off, waiting for a
// network and failed, the latest-event row, the badged inbox button, the offline banners and the
// tip of the day short, long and expanded; in every variant on a card-wide column.

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/shell/ui/components/status_parts.h"
#include "app/shell/ui/shell_glyphs.h"
#include "app/shell/ui/shell_theme.h"
#include "app/tools/shell_shots.h"

namespace {

using namespace std::chrono_literals;

// Stacks the flyout's status views in a fixed-width column and writes three pictures for each
// variant: hero and rows, secure access tiles, and banners with tips. Each block in the area body
// fills its own Column, passes it to render and lets it go out of scope, which destroys the
// widgets before the next column is built. render shows the column, runs an optional step, moves
// the manual clock on and fits the height before writing.
class Column : public QWidget {
public:
    Column() {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(8);
        // The same 380 is used again when render measures and resizes, so the two have to change
        // together. After the margins, 348 pixels are left for the content.
        setFixedWidth(380);
    }
    void add(QWidget* widget, Qt::Alignment alignment = {}) { static_cast<QVBoxLayout*>(layout())->addWidget(widget, 0, alignment); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ItsmTheme::of(this)->colors->surface); }
};

// The optional step runs after the column is shown and before the clock advances, so an animation
// it starts gets a full second to finish.
void render(ShotWriter& writer, const QString& screen, const QString& state, Column& column,
            const std::function<void()>& before = {}) {
    column.show();
    QApplication::processEvents();
    if (before) before();
    ItsmAnimationClock::advance(1s);
    // heightForWidth is -1 when nothing in the layout wraps, and the size hint is used in that
    // case.
    column.resize(380, column.heightForWidth(380) > 0 ? column.heightForWidth(380) : column.sizeHint().height());
    QApplication::processEvents();
    // Measured a second time because handling the first resize gives the children their real
    // widths, which can change the height they ask for.
    column.resize(380, column.heightForWidth(380) > 0 ? column.heightForWidth(380) : column.sizeHint().height());
    QApplication::processEvents();
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    writer.widget(screen, state, column, 1.0);
}

// Goes through the service's status text instead of setting a phase, so each tile also exercises
// that translation. The start time is 1800 seconds before the real current time, because the tiles
// are not handed a fixed "now"; a connection therefore stays about half an hour old on each run.
ZtnaState tile(const QString& status, std::optional<double> down = std::nullopt, std::optional<double> up = std::nullopt,
               bool on = true) {
    ZtnaTraffic traffic;
    traffic.downloadRate = down;
    traffic.uploadRate = up;
    return ZtnaState::fromServiceStatus(status, QDateTime::currentDateTimeUtc().addSecs(-1800), on, std::nullopt, QStringLiteral("ana"),
                                        traffic, QStringLiteral("10.8.0.2"), false);
}

// Shared by two tips, so the collapsed and the expanded row differ in their state and not in their
// text.
const QString kLongTip = QStringLiteral(
    "Before you open an attachment that you did not expect, check with the sender by phone or in person, even when the message "
    "looks like it comes from someone you know well, because the address of a known sender can be forged.");

}  // namespace

SHELL_SHOTS_AREA("status-parts") {
    ItsmAnimationClock::setManual(true);
    for (const ShotVariant& variant : shotVariants()) {
        const QString state = QString::fromLatin1(variant.name);
        writer.setAppearance(variant.state);
        {
            Column column;
            column.add(new StatusHero(OverallProtection::protected_, QStringLiteral("Protected"), QStringLiteral("Synced 5 min ago"),
                                      QStringLiteral("Protected")));
            // The subtitle is much longer than the others, so this hero shows how the text copes
            // with the narrow column.
            column.add(new StatusHero(OverallProtection::needsAttention, QStringLiteral("Needs attention"),
                                      QStringLiteral("FileVault is off on this Mac and your organisation asks for it"), QStringLiteral("Needs attention")));
            column.add(new StatusHero(OverallProtection::checking, QStringLiteral("Checking…"), QString(), QStringLiteral("Checking")));
            // Names a member of the colour set instead of passing a colour, so the row can take
            // the matching value from each variant's palette.
            column.add(new StatusRowCard(ShellGlyphs::shieldCheck(), QStringLiteral("Varn 1.2.3"), QStringLiteral("Installed on this device"),
                                         &ItsmColors::successForeground));
            column.add(new StatusRowCard(ShellGlyphs::globe(), QStringLiteral("Connected to Varn cloud"), QStringLiteral("Synced 5 min ago")));
            // Left alignment keeps the button at its own width instead of stretching it across the
            // column.
            column.add(new BadgedIconButton(ShellGlyphs::inTray(), QStringLiteral("Inbox"), 4, [] {}), Qt::AlignLeft);
            column.add(new EventPeekRow(QStringLiteral("3 USB devices blocked today"), QStringLiteral("Device control · 2:10 PM"), 4, [] {},
                                        ShellGlyphs::plug()));
            column.add(new EventPeekRow(QStringLiteral("App blocked"), QStringLiteral("Application control · Mon 9:05 AM"), 0, [] {},
                                        ShellGlyphs::window()));
            render(writer, QStringLiteral("hero-rows"), state, column);
        }
        {
            Column column;
            // The rates are written in steps of 1024: 86 * 1024 is 88064. The next tile has the
            // same status without rates, so the pair shows the difference they make.
            column.add(new SecureAccessTile(tile(QStringLiteral("Connected"), 1.2 * 1024 * 1024, 86 * 1024), [] {}));
            column.add(new SecureAccessTile(tile(QStringLiteral("Connected")), [] {}));
            column.add(new SecureAccessTile(tile(QStringLiteral("Connecting")), [] {}));
            column.add(new SecureAccessTile(tile(QStringLiteral("Disconnected")), [] {}));
            column.add(new SecureAccessTile(tile(QStringLiteral("Internet is down")), [] {}));
            // Uses the same status text as the fourth tile; only the last argument, false, sets it
            // apart. The two empty rates are spelled out just to reach that argument.
            column.add(new SecureAccessTile(tile(QStringLiteral("Disconnected"), std::nullopt, std::nullopt, false), [] {}));
            render(writer, QStringLiteral("secure-access"), state, column);
        }
        {
            Column column;
            column.add(new OfflineBanner(OfflineBannerModel{QStringLiteral("You're offline"),
                                                            QStringLiteral("Protection keeps working. Varn syncs when you're back online."),
                                                            QStringLiteral("Offline"), false}));
            column.add(new OfflineBanner(OfflineBannerModel{QStringLiteral("Can't reach Varn cloud"),
                                                            QStringLiteral("Last synced yesterday at 4:12 PM."), QStringLiteral("Error"), true}));
            column.add(new TipOfDayRow(Tip{1, QStringLiteral("Lock your Mac when you step away.")}));
            column.add(new TipOfDayRow(Tip{2, kLongTip}));
            auto* expanded = new TipOfDayRow(Tip{3, kLongTip});
            column.add(expanded);
            // The tip is expanded only once the column is on screen. The captured pointer stays
            // valid because the column owns the row and outlives this call.
            render(writer, QStringLiteral("banners-tips"), state, column, [expanded] { expanded->activate(); });
        }
    }
    ItsmAnimationClock::setManual(false);
}
