#pragma once
// The small status views of the tray flyout: the protection hero, information rows, the
// secure-access tile, the latest-event row, the badged inbox button, the offline banner and the
// tip of the day. Each is a view over the value it is given; the only outputs are its callbacks.

#include <QWidget>

#include <functional>
#include <optional>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/shell/model/protection.h"
#include "app/shell/model/tip_of_day.h"
#include "app/shell/model/ztna.h"
#include "app/shell/ui/components/shell_accessible.h"
#include "app/shell/ui/components/surface_button.h"

class CountBadge;
class ShellLabel;

// The protection badge with the headline and subline; one live node speaks the announcement.
class StatusHero : public QWidget, public ShellAccessibleNode {
public:
    StatusHero(OverallProtection overall, QString headline, QString subline, QString announcement, QMargins insets = {},
               QWidget* parent = nullptr);
    void setValues(OverallProtection overall, const QString& headline, const QString& subline, const QString& announcement);

    OverallProtection overall() const { return overall_; }
    ShellLabel* headline() const { return headline_; }
    ShellLabel* subline() const { return subline_; }
    QString announcement() const { return announcement_; }
    // The badge's glyph for a protection state.
    static const ItsmGlyph& glyphFor(OverallProtection overall);

    QAccessible::Role shellRole() const override { return QAccessible::StaticText; }
    QString shellName() const override { return announcement_; }

    static constexpr int kBadge = 48;
    static constexpr int kBadgeGlyph = 28;

private:
    class Badge;
    OverallProtection overall_;
    QString announcement_;
    Badge* badge_;
    ShellLabel* headline_;
    ShellLabel* subline_;
};

// An information card: a glyph in an optional tone, the title over the subtitle; no action.
class StatusRowCard : public QWidget, public ShellAccessibleNode {
public:
    // `tone` is a colour role of the theme; none: the primary text colour.
    StatusRowCard(const ItsmGlyph& glyph, QString title, QString subtitle, QColor ItsmColors::*tone = nullptr,
                  QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& subtitle);
    const ItsmGlyph* glyph() const { return glyph_; }
    QColor ItsmColors::*tone() const { return tone_; }
    QAccessible::Role shellRole() const override { return QAccessible::StaticText; }
    QString shellName() const override;

    static constexpr int kMinHeight = 48;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const ItsmGlyph* glyph_;
    QColor ItsmColors::*tone_;
    ShellLabel* title_;
    ShellLabel* subtitle_;
};

// The secure-access tile: accent while connected, dashed in the warning colour while waiting for
// a network.
class SecureAccessTile : public ShellSurfaceButton {
public:
    SecureAccessTile(const ZtnaState& state, std::function<void()> onTap, QWidget* parent = nullptr);
    // New figures in place: the tile keeps its focus and hover.
    void setState(const ZtnaState& state);

    static QString semanticLabelFor(const ZtnaState& state);
    // "↓ <rate>" and "↑ <rate>" while connected with both rates known; else none.
    static std::optional<std::pair<QString, QString>> rateLines(const ZtnaState& state);
    const ZtnaState& state() const { return state_; }
    const ItsmGlyph* globe() const { return globe_; }

protected:
    bool event(QEvent* event) override;

private:
    void restyle();
    QWidget* makeContent();

    ZtnaState state_;
    const ItsmGlyph* globe_;
};

// The latest security event, opening the inbox.
class EventPeekRow : public ShellSurfaceButton {
public:
    EventPeekRow(QString title, QString subtitle, int count, std::function<void()> onTap, const ItsmGlyph& glyph,
                 QWidget* parent = nullptr);
    static QString semanticLabelFor(const QString& title, const QString& subtitle, int count);
    static QString inboxText(int count);
};

// An icon button with a compact count badge popping in at its top-right corner.
class BadgedIconButton : public QWidget {
public:
    BadgedIconButton(const ItsmGlyph& glyph, QString label, int count, std::function<void()> onPressed, QWidget* parent = nullptr);
    // Another count: a shown badge counts to it, a badge pops in only when it appears.
    void setCount(int count);
    ItsmIconButton* button() const { return button_; }
    CountBadge* badge() const { return badge_; }
    static QString semanticLabelFor(const QString& label, int count);
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeBadge();

    QString label_;
    ItsmIconButton* button_;
    QWidget* pop_ = nullptr;
    CountBadge* badge_ = nullptr;
};

// The warning-toned box shown while the cloud link is offline or failing.
class OfflineBanner : public QWidget {
public:
    explicit OfflineBanner(OfflineBannerModel model, QWidget* parent = nullptr);
    const OfflineBannerModel& model() const { return model_; }
    // The live title.
    QWidget* title() const { return title_; }
    const ItsmGlyph* glyph() const { return glyph_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    OfflineBannerModel model_;
    QWidget* title_;
    const ItsmGlyph* glyph_;
    bool announced_ = false;
};

// The tip of the day: two lines, expandable to the whole tip when it does not fit.
class TipOfDayRow : public ItsmPressable {
public:
    explicit TipOfDayRow(Tip tip, QWidget* parent = nullptr);
    void setTip(const Tip& tip);
    const Tip& tip() const { return tip_; }
    bool expanded() const { return expanded_; }
    // Whether the tip needs more than two lines at the row's width.
    bool canExpand() const;
    bool isControl() const { return isActive(); }
    static QString semanticLabelFor(const Tip& tip);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    static constexpr std::chrono::milliseconds kResize{220};

protected:
    void paintContent(QPainter& painter, const ItsmPressState& state) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool animating() const override { return height_.running(); }

private:
    void toggle();
    void update_();
    int targetHeight(int width) const;
    int textWidth(int width) const { return std::max(1, width - 46); }

    Tip tip_;
    bool expanded_ = false;
    ShellLabel* caption_;
    ShellLabel* text_;
    ItsmTween<double> height_;
};
