#pragma once
// One inbox entry's face: its look (glyph, tile colours, status chip), the icon tile, and the
// pressable row of the message centre's list with the sentence assistive technology reads.

#include <QDateTime>

#include <functional>
#include <optional>

#include "app/itsm/ui/foundation/glyph.h"
#include "app/shell/model/inbox.h"
#include "app/shell/ui/components/shell_accessible.h"
#include "app/shell/ui/components/shell_chip.h"
#include "app/shell/ui/components/surface_button.h"

struct InboxItemLook {
    const ItsmGlyph* glyph = nullptr;
    QColor tile;
    QColor ink;
    std::optional<QString> chipLabel;
    ShellChipTone chipTone = ShellChipTone::neutral;
    const ItsmGlyph* chipGlyph = nullptr;

    static InboxItemLook of(const QObject* context, const InboxItem& item, const QDateTime& now, const ItsmTimeFormat& format);
    bool operator==(const InboxItemLook&) const = default;
};

// The text with its first code point in upper case.
QString capitalised(const QString& text);

class InboxIconTile : public QWidget, public ShellAccessibleNode {
public:
    InboxIconTile(InboxItemLook look, int size, QWidget* parent = nullptr);
    const InboxItemLook& look() const { return look_; }
    double radius() const { return radiusFor(size_); }
    double glyphSize() const { return glyphSizeFor(size_); }
    static double radiusFor(int size) { return size >= 40 ? 8 : 6; }
    static double glyphSizeFor(int size) { return size * 18.0 / 32.0; }

    QAccessible::Role shellRole() const override { return QAccessible::NoRole; }
    QString shellName() const override { return {}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InboxItemLook look_;
    int size_;
};

class ShellLabel;

class InboxRow : public ShellSurfaceButton {
public:
    InboxRow(const InboxEntry& entry, const QDateTime& now, const ItsmTimeFormat& format, std::function<void()> onOpen,
             QWidget* parent = nullptr);

    // Shows another entry (or the same one at another time) in place, keeping the focus.
    void setEntry(const InboxEntry& entry, const QDateTime& now, const ItsmTimeFormat& format);
    const InboxEntry& entry() const { return entry_; }
    const QDateTime& now() const { return now_; }
    const ItsmTimeFormat& format() const { return format_; }
    QString title() const;
    QString metaLine() const;
    std::optional<QString> chipText() const { return chip_; }
    // Where the chip stands now (none without chip text).
    ShellChip* chip() const { return chipView_; }
    bool chipUnderTexts() const { return chipUnder_; }
    ShellLabel* titleLabel() const { return titleLabel_; }
    ShellLabel* metaLabel() const { return metaLabel_; }

    static QString titleOf(const InboxEntry& entry);
    static QString metaLineOf(const InboxEntry& entry, const QDateTime& now, const ItsmTimeFormat& format);
    static std::optional<QString> chipTextOf(const InboxEntry& entry, const InboxItemLook& look);
    static QString semanticLabelFor(const InboxEntry& entry, const QDateTime& now, const ItsmTimeFormat& format,
                                    const std::optional<QString>& chip);
    static ShellSurfaceStyle rowStyle(const QObject* context);

protected:
    bool event(QEvent* event) override;

private:
    void build();

    InboxItemLook look_;
    InboxEntry entry_;
    QDateTime now_;
    ItsmTimeFormat format_;
    std::optional<QString> chip_;
    ShellChip* chipView_ = nullptr;
    ShellLabel* titleLabel_ = nullptr;
    ShellLabel* metaLabel_ = nullptr;
    bool chipUnder_ = false;
    bool built_ = false;
};
