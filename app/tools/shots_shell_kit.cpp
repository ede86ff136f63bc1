// The "shell-kit" area: every control of the shell's kit in its states (selector bar, settings
// rows plain and stacked, copy button at rest and copied, chips, count badges, tag, dot, empty
// states, section labels, the mark, surface buttons at rest, hovered, inert and dashed, the
// glyphs), each on the shell's card ground in every variant.

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/shell/ui/components/shell_kit.h"
#include "app/tools/shell_shots.h"

namespace {

using namespace std::chrono_literals;

// Builds throwaway columns of widgets and hands each one to the shot writer as a picture. For each
// variant, the area body at the end sets the appearance, draws the controls and the glyph sheet,
// then raises the text scale and draws the stacked rows. Ground is the padded column that the
// controls go into, and render shows it, runs the clock on, fits its height and writes it. The
// appearance has to be set before a Ground is filled, because the card colours are looked up while
// the buttons are being built.
class Ground : public QWidget {
public:
    explicit Ground(int width) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(12);
        setFixedWidth(width);
    }
    // The cast holds because the constructor installs a QVBoxLayout and nothing replaces it.
    // Adding a widget also makes it a child of the Ground, so it is destroyed with the Ground at
    // the end of the caller's scope.
    void add(QWidget* widget, Qt::Alignment alignment = {}) { static_cast<QVBoxLayout*>(layout())->addWidget(widget, 0, alignment); }
    // Wraps the widgets in one host so the column treats them as a single item. The trailing
    // stretch takes the spare width, which keeps them packed to the left.
    void addRow(std::initializer_list<QWidget*> widgets) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        for (QWidget* widget : widgets) line->addWidget(widget, 0, Qt::AlignVCenter);
        line->addStretch();
        add(row);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ShellColors::of(this).backdropTop); }
};

// Expects a filled Ground that has not been shown yet. Showing it and handling the pending events
// comes first, so layout has happened before the clock moves and the height is measured.
void render(ShotWriter& writer, const QString& screen, const QString& state, Ground& ground) {
    ground.show();
    QApplication::processEvents();
    ItsmAnimationClock::advance(1s);  // hover and count animations end; a copied button stays copied
    ground.adjustSize();
    // The width is fixed, so only the height is fitted. A layout without wrapping content answers
    // heightForWidth with -1, and then the size hint supplies the height.
    ground.resize(ground.width(), ground.heightForWidth(ground.width()) > 0 ? ground.heightForWidth(ground.width()) : ground.sizeHint().height());
    QApplication::processEvents();
    writer.widget(screen, state, ground, 1.0);
    ground.hide();
}

// Fakes the pointer entering a widget, with no real cursor involved. sendEvent delivers at once
// and does not take ownership, so the event can live on the stack; a posted event could not.
void hover(QWidget* widget) {
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QApplication::sendEvent(widget, &enter);
}

QWidget* surfaceText(const QString& text) {
    return new ShellLabel(text, ShellLabel::style(&ItsmTypography::body), ShellLabel::primary());
}

// The colours come from the context object, here the Ground, because the button being styled does
// not exist yet and has no parent to look them up through.
ShellSurfaceStyle cardStyle(const QObject* context, bool dashed = false) {
    const ShellColors& shell = ShellColors::of(context);
    return ShellSurfaceStyle{shell.card, shell.cardBorder, shell.cardHover, shell.cardPressed, QMargins(12, 10, 12, 10), 44, dashed};
}

void controls(ShotWriter& writer, const QString& state) {
    Ground ground(560);
    ground.add(new ShellSectionLabel(QStringLiteral("Selector bar")));
    ground.add(new SelectorBar({{QStringLiteral("All"), 3, QStringLiteral("3 waiting")},
                                {QStringLiteral("Campaigns"), 0, std::nullopt},
                                {QStringLiteral("Security"), 120, std::nullopt},
                                {QStringLiteral("System"), 1, std::nullopt}},
                               0, {}, QStringLiteral("Filter")));
    auto* hovered = new SelectorBar({{QStringLiteral("Open"), 0, std::nullopt}, {QStringLiteral("My requests"), 3, QStringLiteral("3 unread")}},
                                    1, {}, QStringLiteral("Requests"));
    ground.add(hovered);
    // The bar was built with 1 after its item list, so the hover lands on the other tab, index 0.
    hover(hovered->tab(0));
    ground.add(new ShellSectionLabel(QStringLiteral("Chips and badges"), true));
    ground.addRow({new ShellChip(QStringLiteral("Read"), ShellChipTone::accent), new ShellChip(QStringLiteral("Blocked"), ShellChipTone::neutral),
                   new ShellChip(QStringLiteral("Completed"), ShellChipTone::success, &ShellGlyphs::check()),
                   new ShellChip(QStringLiteral("Action required"), ShellChipTone::critical)});
    ground.addRow({new ShellChip(QStringLiteral("Snoozed · Mon 9:00 AM"), ShellChipTone::neutral, &ShellGlyphs::stopwatch()),
                   new ShellChip(QStringLiteral("Expired"), ShellChipTone::neutral)});
    // The text is far wider than the 220 pixel cap set below, so the picture shows how a chip
    // deals with text that does not fit.
    auto* longChip = new ShellChip(QStringLiteral("Done on another device after a very long time of waiting for an answer"), ShellChipTone::success,
                                   &ShellGlyphs::check());
    longChip->setMaximumWidth(220);
    // 99 and 100 stand on either side of the step from two digits to three, so a change in how the
    // badge shows large counts would be visible here.
    ground.addRow({longChip, new CountBadge(1), new CountBadge(99), new CountBadge(100), new CountBadge(7, true), new CountBadge(250, true),
                   new ExampleTag, new UnreadDot(true), new UnreadDot(false), new ShellMark(24)});
    ground.add(new ShellSectionLabel(QStringLiteral("Surface buttons")));
    auto* rest = new ShellSurfaceButton(surfaceText(QStringLiteral("At rest")), [] {}, cardStyle(&ground), QStringLiteral("At rest"));
    auto* hoveredSurface = new ShellSurfaceButton(surfaceText(QStringLiteral("Hovered")), [] {}, cardStyle(&ground), QStringLiteral("Hovered"));
    // Passes an empty handler, while the other four pass a lambda that does nothing. That
    // difference is what makes this one inert, so the two forms are not interchangeable.
    auto* inert = new ShellSurfaceButton(surfaceText(QStringLiteral("Inert (no handler)")), {}, cardStyle(&ground), QStringLiteral("Inert"));
    auto* dashed = new ShellSurfaceButton(surfaceText(QStringLiteral("Dashed outline")), [] {}, cardStyle(&ground, true), QStringLiteral("Dashed"));
    auto* focused = new ShellSurfaceButton(surfaceText(QStringLiteral("Focused")), [] {}, cardStyle(&ground), QStringLiteral("Focused"));
    for (QWidget* surface : {static_cast<QWidget*>(rest), static_cast<QWidget*>(hoveredSurface), static_cast<QWidget*>(inert),
                             static_cast<QWidget*>(dashed), static_cast<QWidget*>(focused)})
        ground.add(surface);
    hover(hoveredSurface);
    ground.add(new ShellSectionLabel(QStringLiteral("Settings group")));
    auto* copied = new CopyIconButton(QStringLiteral("Copy campaign ID"), [] {});
    // The last row is long in both its label and its value, so the group's height depends on the
    // width it gets. render therefore has to measure with heightForWidth.
    ground.add(new SettingsGroup(QStringLiteral("Device"),
                                 {{QStringLiteral("Managed by"), QStringLiteral("Northwind Traders")},
                                  {QStringLiteral("Device ID"), QStringLiteral("7F3A-99C2-44B1-0D5E"), true,
                                   new CopyIconButton(QStringLiteral("Copy device ID"), [] {})},
                                  {QStringLiteral("Campaign ID"), QStringLiteral("CMP-20418"), true, copied},
                                  {QStringLiteral("A label long enough to wrap in its column"),
                                   QStringLiteral("A value long enough that it wraps onto a second line inside the row's value column")}},
                                 130));
    ground.add(new ShellSectionLabel(QStringLiteral("Empty states")));
    auto* showAll = new ItsmButton(QStringLiteral("Show all messages"));
    showAll->setOnPressed([] {});
    ground.addRow({new ShellEmptyState(ShellGlyphs::inboxTick(), QStringLiteral("No security events"), showAll),
                   new ShellEmptyState(ShellGlyphs::shieldCheck(), QStringLiteral("You're protected"), nullptr, true)});
    // The window is not shown yet, so Qt only remembers this widget and gives it focus once the
    // window becomes active. render does not clear the focus afterwards.
    focused->setFocus();
    render(writer, QStringLiteral("controls"), state, ground);
}

// Relies on the caller having set the larger text scale on the writer; nothing in here changes it.
void stacked(ShotWriter& writer, const QString& state) {
    Ground ground(420);
    ground.add(new ShellSectionLabel(QStringLiteral("Text scale 1.5: stacked rows")));
    auto* copy = new CopyIconButton(QStringLiteral("Copy campaign ID"), [] {});
    ground.add(new SettingsGroup(QString(),
                                 {{QStringLiteral("From"), QStringLiteral("IT Service Desk")},
                                  {QStringLiteral("Campaign ID"), QStringLiteral("CMP-20418"), true, copy}},
                                 130));
    // Left alignment keeps the chip at its own width; without it the column would stretch it from
    // margin to margin.
    ground.add(new ShellChip(QStringLiteral("Answer"), ShellChipTone::accent), Qt::AlignLeft);
    ground.add(new CountBadge(12), Qt::AlignLeft);
    // Activated before render, which then runs the clock on by one second, so the picture shows
    // the button one second after the press.
    copy->activate();
    render(writer, QStringLiteral("large-text"), state, ground);
}

void glyphs(ShotWriter& writer, const QString& state) {
    const auto& all = ShellGlyphs::all();
    const int columns = 6;
    const int cell = 64;
    // Rounds up so that a partly filled last row still gets its height: 13 glyphs give (13 + 5) /
    // 6 = 3 rows.
    const int rows = static_cast<int>((all.size() + columns - 1) / columns);
    // Never shown; it exists only so that the theme lookups have a widget to start from. Its width
    // does not affect the picture.
    Ground probe(10);
    const QColor ground = ShellColors::of(&probe).backdropTop;
    const QColor ink = ItsmTheme::of(&probe)->colors->textPrimary;
    writer.painted(QStringLiteral("glyphs"), state, QSize(columns * cell, rows * cell), 2.0, [&](QPainter& painter) {
        painter.fillRect(QRect(0, 0, columns * cell, rows * cell), ground);
        for (std::size_t at = 0; at < all.size(); ++at) {
            // Fills the sheet row by row. Glyph 8, for example, is in column 8 % 6 = 2 and row 8 /
            // 6 = 1, so its cell starts at x 128, y 64.
            const int x = static_cast<int>(at % columns) * cell;
            const int y = static_cast<int>(at / columns) * cell;
            // An inset of 20 centres the 24 pixel glyph in the 64 pixel cell. It ends at y + 34,
            // which leaves the name its own strip from y + 40 to y + 56.
            GlyphPainter(&all[at].glyph(), ink).paint(painter, QRectF(x + 20, y + 10, 24, 24));
            QFont font = painter.font();
            font.setPixelSize(9);
            painter.setFont(font);
            painter.setPen(ink);
            painter.drawText(QRectF(x, y + 40, cell, 16), Qt::AlignCenter, QString::fromLatin1(all[at].name));
        }
    });
}

}  // namespace

SHELL_SHOTS_AREA("shell-kit") {
    // With the clock in manual mode, animations move only when render advances them, so the
    // pictures do not depend on how fast the machine runs.
    ItsmAnimationClock::setManual(true);
    for (const ShotVariant& variant : shotVariants()) {
        const QString state = QString::fromLatin1(variant.name);
        writer.setAppearance(variant.state);
        controls(writer, state);
        glyphs(writer, state);
        // Works on a copy because the variant is const. The next pass sets its own appearance
        // first, so the larger scale does not reach that variant's controls.
        AppearanceState large = variant.state;
        large.textScale = 1.5;
        writer.setAppearance(large);
        stacked(writer, state);
    }
    ItsmAnimationClock::setManual(false);
}
