#include "app/itsm/ui/foundation/bidi.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStringView>
#include <QWidget>

namespace {

// Blocks that decide right to left as a whole, their digits and punctuation included.
bool inRightToLeftBlock(char32_t code) {
    return (code >= 0x0590 && code <= 0x08FF) || (code >= 0xFB1D && code <= 0xFDFF) || (code >= 0xFE70 && code <= 0xFEFF) ||
           (code >= 0x10800 && code <= 0x10FFF) || (code >= 0x1E800 && code <= 0x1EFFF);
}

Qt::LayoutDirection ambientOf(const QWidget* context) {
    return context != nullptr ? context->layoutDirection() : QGuiApplication::layoutDirection();
}

// A child left to follow its container because the directions agree keeps its own direction
// once the container's changes: the text decides, wherever the child is placed later.
class DirectionKeeper : public QObject {
public:
    DirectionKeeper(QWidget* child, Qt::LayoutDirection direction) : QObject(child), direction_(direction) {
        child->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutDirectionChange) {
            auto* child = static_cast<QWidget*>(watched);
            if (!child->testAttribute(Qt::WA_SetLayoutDirection) && child->layoutDirection() != direction_)
                child->setLayoutDirection(direction_);
        }
        return false;
    }

private:
    Qt::LayoutDirection direction_;
};

}  // namespace

namespace ItsmBidi {

std::optional<Qt::LayoutDirection> directionOf(const QString& text) {
    for (const char32_t code : QStringView(text).toUcs4()) {
        if (inRightToLeftBlock(code)) return Qt::RightToLeft;
        if (code < U'A') continue;
        if (QChar::isLetter(code)) return Qt::LeftToRight;
    }
    return std::nullopt;
}

QWidget* wrap(const QWidget* context, const QString& text, QWidget* child) {
    if (child == nullptr) return child;
    const auto direction = directionOf(text);
    if (!direction) return child;
    if (*direction == ambientOf(context != nullptr ? context : child->parentWidget())) {
        new DirectionKeeper(child, *direction);
        return child;
    }
    child->setLayoutDirection(*direction);
    return child;
}

QString withNote(const QString& label, const QString& note) {
    constexpr char16_t kFirstStrongIsolate = 0x2068;
    constexpr char16_t kPopIsolate = 0x2069;
    // The label's own isolates stay balanced inside it: one that is left open is closed at its
    // end, and a close without an opener in the label (which would end ours early) is dropped.
    QString isolated(kFirstStrongIsolate);
    int open = 0;
    for (const QChar c : label) {
        if (c == u'\u2066' || c == u'\u2067' || c == QChar(kFirstStrongIsolate)) {
            ++open;
        } else if (c == QChar(kPopIsolate)) {
            if (open == 0) continue;
            --open;
        }
        isolated += c;
    }
    isolated += QString(open + 1, QChar(kPopIsolate));
    return isolated + u' ' + QChar(kFirstStrongIsolate) + u'(' + note + u')' + QChar(kPopIsolate);
}

}  // namespace ItsmBidi

ItsmAutoDirText::ItsmAutoDirText(QString text, ItsmTextStyle style, QColor color, QWidget* parent)
    : ItsmTextLabel(std::move(text), std::move(style), color, parent) {
    applyDirection();
}

void ItsmAutoDirText::setText(const QString& text) {
    ItsmTextLabel::setText(text);
    applyDirection();
}

void ItsmAutoDirText::changeEvent(QEvent* event) {
    ItsmTextLabel::changeEvent(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::LayoutDirectionChange) applyDirection();
}

void ItsmAutoDirText::applyDirection() {
    // The ambient direction is the parent's: a direction set here must not count as ambient.
    const auto direction = ItsmBidi::directionOf(text());
    const Qt::LayoutDirection ambient = ambientOf(parentWidget());
    if (direction && *direction != ambient) {
        if (!testAttribute(Qt::WA_SetLayoutDirection) || layoutDirection() != *direction) setLayoutDirection(*direction);
    } else if (testAttribute(Qt::WA_SetLayoutDirection)) {
        unsetLayoutDirection();
    }
}
