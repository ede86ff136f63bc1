#pragma once
// A column of row widgets, each a given gap below the one before, at the column's width. Every
// row's height for that width is kept and asked again only when the row says its size changed
// or the width moved, so a change to one row of a thousand measures that row and moves the rows
// below it, and the column answers its own height without walking its rows.

#include <QMargins>
#include <QWidget>

#include <utility>
#include <vector>

class ShellRowColumn : public QWidget {
public:
    struct Place {
        QWidget* row = nullptr;
        int gapBefore = 0;
        bool operator==(const Place&) const = default;
    };

    explicit ShellRowColumn(QWidget* parent = nullptr);

    void setMargins(const QMargins& margins);
    // The rows in display order; each becomes a child. A row left out stays where it is: its
    // owner hides or deletes it. Tab order and the order of children follow the display order.
    void setRows(std::vector<Place> rows);
    const std::vector<Place>& rows() const { return places_; }
    // The positions in `rows()` of the rows that meet the band [top, bottom) of the column.
    std::pair<std::size_t, std::size_t> rowsIn(int top, int bottom) const;
    // How many rows were measured since the column was made (tests and benchmarks).
    int measures() const { return measures_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Slot {
        int height = 0;
        int width = -1;  // the width `height` was measured at; -1: stale
        int top = 0;
    };
    int rowWidth(int width) const { return std::max(0, width - margins_.left() - margins_.right()); }
    // Measures the stale rows at `width` and sums the column; cheap when nothing is stale.
    int measure(int width) const;
    void place();
    void requestPlace();

    QMargins margins_;
    std::vector<Place> places_;
    mutable std::vector<Slot> slots_;
    mutable int total_ = 0;
    mutable int totalWidth_ = -1;
    mutable bool stale_ = true;
    mutable int measures_ = 0;
    bool placeQueued_ = false;
};
