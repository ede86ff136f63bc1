// The "inputs" area: the text area empty, focused, filled and in error, and the option boxes
// (radio and checkbox) in every state and variant, in each appearance on a card-wide column.

#include <QApplication>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/choice.h"
#include "app/itsm/ui/foundation/text_area.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/tools/shell_shots.h"

namespace {

// A column on the theme's surface colour, 380 wide, that owns what is added to it. Captions and
// inputs alternate in it from top to bottom, in the order of the calls.
class Surface : public QWidget {
public:
    Surface() {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 12, 16, 16);
        layout->setSpacing(8);
        setFixedWidth(380);
    }
    void add(QWidget* widget) { static_cast<QVBoxLayout*>(layout())->addWidget(widget); }
    // The theme is looked up at the moment of the call, so the writer's appearance has to be set
    // before the surface is filled.
    void caption(const QString& text) {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        add(new ItsmTextLabel(text, theme->typography->caption, theme->colors->textSecondary));
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ItsmTheme::of(this)->colors->surface); }
};

void render(ShotWriter& writer, const QString& screen, const QString& state, Surface& surface) {
    // A long label wraps, so the height is asked for at the real width. An answer of -1 means the
    // layout does not depend on the width, and the size hint is used.
    surface.resize(380, surface.heightForWidth(380) > 0 ? surface.heightForWidth(380) : surface.sizeHint().height());
    // The choice surfaces are never shown before this point, and a layout normally waits for an
    // event to place its children. Activating it applies the new size at once, ahead of the
    // picture.
    surface.layout()->activate();
    writer.widget(screen, state, surface, 2.0);
}

// Builds one option with a fixed state. The mark gets only the selected flag, while the box gets
// the whole state and draws the rest.
QWidget* option(ChoiceRole role, const QString& label, const ChoiceItemState& state, bool compact = false, bool invalid = false) {
    // The casts are needed because the two branches have different pointer types, and the
    // conditional operator needs one type for both.
    QWidget* mark = role == ChoiceRole::radio ? static_cast<QWidget*>(new RadioMark(state.selected))
                                              : static_cast<QWidget*>(new CheckMark(state.selected));
    return new OptionBox(state, mark, label, compact, invalid);
}

void options(Surface& surface, ChoiceRole role) {
    const bool radio = role == ChoiceRole::radio;
    surface.caption(radio ? QStringLiteral("Single choice") : QStringLiteral("Multiple choice"));
    surface.add(option(role, QStringLiteral("Normal"), ChoiceItemState{}));
    // The values go by position: selected, enabled, hovered, pressed, focused. Those left out keep
    // their defaults, so a new field in the middle would shift each state below.
    surface.add(option(role, QStringLiteral("Hovered"), ChoiceItemState{false, true, true}));
    // Hovered stays set as well, since a pointer that presses an option is also over it.
    surface.add(option(role, QStringLiteral("Pressed"), ChoiceItemState{false, true, true, true}));
    surface.add(option(role, QStringLiteral("Selected"), ChoiceItemState{true}));
    surface.add(option(role, QStringLiteral("Focused"), ChoiceItemState{false, true, false, false, true}));
    surface.add(option(role, QStringLiteral("Disabled"), ChoiceItemState{false, false}));
    surface.add(option(role, QStringLiteral("Disabled and selected"), ChoiceItemState{true, false}));
    // The state is the default one here; the error look comes from the last argument, and the
    // false before it keeps the box at its normal size.
    surface.add(option(role, QStringLiteral("Invalid: an answer is required"), ChoiceItemState{}, false, true));
    surface.add(option(role, QStringLiteral("Compact (column scale)"), ChoiceItemState{}, true));
    // A right-to-left label. The state reuses the role flag, so this option is selected in the
    // radio picture and not selected in the checkbox picture.
    surface.add(option(role, QString::fromUtf8("אפשרות בעברית, מימין לשמאל"), ChoiceItemState{radio}));
    surface.add(option(role,
                       QStringLiteral("A long option label that wraps onto a second line because the organisation wrote a "
                                      "whole sentence"),
                       ChoiceItemState{}));
}

}  // namespace

SHELL_SHOTS_AREA("inputs") {
    for (const ShotVariant& variant : shotVariants()) {
        writer.setAppearance(variant.state);
        const QString state = QString::fromLatin1(variant.name);
        {
            Surface surface;
            surface.caption(QStringLiteral("Empty"));
            surface.add(new ItsmTextArea(QString(), ItsmTextAreaOptions{"Answer", "Add a comment…", 2000, 2, 6}));
            surface.caption(QStringLiteral("Focused"));
            // Kept in a variable because its editor gets the focus later, once the surface is on
            // screen.
            auto* focused = new ItsmTextArea(QStringLiteral("Typing"), ItsmTextAreaOptions{"Answer", "Add a comment…", 2000, 2, 6});
            surface.add(focused);
            surface.caption(QStringLiteral("Filled"));
            surface.add(new ItsmTextArea(QStringLiteral("The VPN dropped twice this morning while I was on a call. It came "
                                                        "back after a minute each time.\nNothing else changed."),
                                         ItsmTextAreaOptions{"Answer", "Add a comment…", 2000, 2, 6}));
            surface.caption(QStringLiteral("Error"));
            // Of the four text areas only this one passes the last flag, which puts it in the
            // error state.
            surface.add(new ItsmTextArea(QString(), ItsmTextAreaOptions{"Subject", "Short summary of the issue", 120, 1, 1, true}));
            // The order matters: the surface has to be shown and made the active window before the
            // editor can really hold the focus. Without these steps the area under the "Focused"
            // caption would look like any filled one.
            surface.show();
            QApplication::setActiveWindow(&surface);
            // The reason given is the Tab key, so the focus counts as coming from the keyboard and
            // not from a click.
            focused->editor()->setFocus(Qt::TabFocusReason);
            render(writer, QStringLiteral("text-area"), state, surface);
            surface.hide();
        }
        // No window is shown or activated for the options: hover, press and focus are passed in as
        // plain values, so they do not depend on a real pointer or keyboard.
        for (const ChoiceRole role : {ChoiceRole::radio, ChoiceRole::checkbox}) {
            Surface surface;
            options(surface, role);
            render(writer, role == ChoiceRole::radio ? QStringLiteral("radio") : QStringLiteral("checkbox"), state, surface);
        }
    }
}
