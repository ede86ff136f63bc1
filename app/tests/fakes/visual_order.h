#pragma once
// What a reader sees of a line: its characters in the order they are drawn, left to right, read
// back from the laid-out glyphs. Formatting characters, which draw nothing, are left out.

#include <QFont>
#include <QGlyphRun>
#include <QString>
#include <QStringList>
#include <QTextLayout>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "app/itsm/ui/foundation/text_label.h"

inline QString visualOrder(const QString& line, const QFont& font, Qt::LayoutDirection direction) {
    QTextLayout layout(line, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(direction);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine laid = layout.createLine();
    layout.endLayout();
    if (!laid.isValid()) return {};
    std::vector<std::pair<double, qsizetype>> placed;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar unit = line.at(i);
        if (unit.isLowSurrogate() || unit.category() == QChar::Other_Format) continue;
        const int length = unit.isHighSurrogate() && i + 1 < line.size() ? 2 : 1;
        double left = std::numeric_limits<double>::infinity();
        for (const QGlyphRun& run : layout.glyphRuns(static_cast<int>(i), length)) {
            for (const QPointF& at : run.positions()) left = std::min(left, at.x());
        }
        if (left != std::numeric_limits<double>::infinity()) placed.emplace_back(left, i);
    }
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QString seen;
    for (const auto& [x, i] : placed) seen += QStringView(line).mid(i, line.at(i).isHighSurrogate() ? 2 : 1);
    return seen;
}

// Every line of a label as it paints it.
inline QString visualOrder(const ItsmTextLabel& label) {
    QStringList lines;
    for (const QString& line : label.lines()) lines << visualOrder(line, label.textStyle().font(), label.layoutDirection());
    return lines.join(u'\n');
}

// A text of the basic plane backwards: how a right-to-left word of it reads left to right.
inline QString reversed(const QString& text) {
    QString out(text);
    std::reverse(out.begin(), out.end());
    return out;
}
