#include "app/host/toast_text_fit.h"

#include <QFontMetricsF>
#include <QStringList>
#include <QTextLayout>

namespace {

QString withoutTrailingSpace(QString line) {
    while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
    return line;
}

}  // namespace

QString fitToastText(const QString& text, const QFont& font, int width, int maxLines) {
    if (text.isEmpty() || width <= 0 || maxLines < 1) return {};
    // A few lines hold far less than this: longer text is never laid out whole.
    constexpr qsizetype kMaxUnits = 2048;
    // Line ends in the text keep their breaks inside the layout.
    QString laid = text.left(kMaxUnits);
    laid.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    laid.replace(u'\n', QChar::LineSeparator);
    laid.replace(u'\r', QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetricsF metrics(font);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            // The last line allowed takes the rest of the text on one line, cut with "…" when it
            // does not fit.
            QString rest = laid.mid(line.textStart());
            rest.replace(QChar::LineSeparator, u' ');
            const QString last = metrics.elidedText(withoutTrailingSpace(rest), Qt::ElideRight, width);
            lines << last;
            break;
        }
        QString piece = laid.mid(line.textStart(), line.textLength());
        piece.remove(QChar::LineSeparator);
        lines << withoutTrailingSpace(piece);
    }
    layout.endLayout();
    return lines.join(u'\n');
}
