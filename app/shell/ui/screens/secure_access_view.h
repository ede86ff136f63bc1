#pragma once
// The secure-access card: an animated status circle, the phase in words and a description, then
// by phase the connection steps, the traffic figures or the last connection, "Connect" or
// "Try again", and the encrypted-connection footer. The flyout's panel and the main window's
// page show the same card; it only reads the state it is given and acts through its callbacks.

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/glyph.h"
#include "app/itsm/ui/foundation/tick_gate.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/shell/model/ztna.h"
#include "app/shell/ui/components/shell_accessible.h"

class FadeThroughSwitcher;
class ItsmButton;
class ItsmCard;
class ItsmIconButton;
class QVBoxLayout;
class ShellLabel;

struct SecureAccessCallbacks {
    std::function<void()> back{};     // shows the header's back button
    std::function<void()> dismiss{};  // Escape
    std::function<void()> connect{};
};

// The spinner's ring: a faint full circle and a quarter arc at `angle` turns from the top.
struct _RingPainter {
    QColor color;
    double angle = 0;  // 0..1
    void paint(QPainter& painter, const QRectF& square) const;
    bool shouldRepaint(const _RingPainter& old) const { return color != old.color || angle != old.angle; }
};

// The ring that closes once the tunnel is up: it closes over the first 60 % of `value` and fades
// over the rest; nothing at 1.
struct _ClosingRingPainter {
    QColor color;
    double value = 1;
    void paint(QPainter& painter, const QRectF& square) const;
    bool shouldRepaint(const _ClosingRingPainter& old) const { return color != old.color || value != old.value; }
    static double sweep(double value);    // radians
    static double opacity(double value);  // times the colour's own
};

// 28 short arcs around the circle while secure access is not in use.
struct _DashedCirclePainter {
    QColor color;
    static constexpr int kArcs = 28;
    void paint(QPainter& painter, const QRectF& square) const;
    bool shouldRepaint(const _DashedCirclePainter& old) const { return color != old.color; }
};

// The 64 px status circle.
class SecureAccessCircle : public QWidget, public ShellAccessibleNode, public ItsmPausableAnimation {
public:
    explicit SecureAccessCircle(ZtnaPhase phase, QWidget* parent = nullptr);
    void setPhase(ZtnaPhase phase);

    ZtnaPhase phase() const { return phase_; }
    bool spinning() const;            // the progress ring is shown
    bool dashed() const;
    double progressValue() const;     // 0..1 of one turn; 0 under reduced motion
    double connectedRingValue() const;  // 1: nothing drawn
    bool connectedRingRunning() const { return connectedRingValue() < 1; }
    QColor fill() const { return fill_.value(); }
    QColor targetFill() const { return fill_.target(); }
    const ItsmGlyph* glyph() const { return glyph_; }
    ItsmAnimationClock::Ms glyphFade() const { return glyphFade_; }

    QAccessible::Role shellRole() const override { return QAccessible::NoRole; }
    QString shellName() const override { return {}; }
    void resumeTicking() override { scheduleFrame(); }

    static constexpr int kSize = 64;
    static constexpr int kGlyph = 32;
    static constexpr ItsmAnimationClock::Ms kColourChange{220};
    static constexpr ItsmAnimationClock::Ms kGlyphFade{220};
    static constexpr ItsmAnimationClock::Ms kGlyphFadeReduced{150};
    static constexpr ItsmAnimationClock::Ms kSpinnerTurn{1600};
    static constexpr ItsmAnimationClock::Ms kConnectedRing{520};

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Look;
    Look look() const;
    void restyle(bool animate);
    bool reduced() const;
    void scheduleFrame();

    ZtnaPhase phase_;
    ItsmTween<QColor> fill_;
    ItsmTween<QColor> border_;
    const ItsmGlyph* glyph_ = nullptr;
    QColor glyphColor_;
    const ItsmGlyph* oldGlyph_ = nullptr;
    QColor oldGlyphColor_;
    ItsmTween<double> glyphIn_;
    ItsmAnimationClock::Ms glyphFade_{0};
    ItsmAnimationClock::Ms spinStart_{0};
    std::optional<ItsmAnimationClock::Ms> ringStart_;
    bool frameQueued_ = false;
};

class SecureAccessView : public QWidget {
public:
    SecureAccessView(std::optional<int> heightLimit, ZtnaState state, QDateTime now, SecureAccessCallbacks callbacks,
                     ItsmTimeFormat format = ItsmTimeFormat::system(), std::optional<QString> organisation = std::nullopt,
                     QWidget* parent = nullptr);

    // New data from the shell; a change from not connected to connected closes the ring.
    void setState(const ZtnaState& state, const QDateTime& now);

    static QString descriptionFor(const ZtnaState& state, const QDateTime& now, const ItsmTimeFormat& format,
                                  const std::optional<QString>& organisation);
    static QString footerText(const ZtnaState& state);

    const ZtnaState& state() const { return state_; }
    ItsmCard* card() const { return card_; }
    SecureAccessCircle* circle() const { return circle_; }
    QWidget* phaseNode() const { return phaseNode_; }
    ShellLabel* description() const { return description_; }
    QWidget* details() const;
    ItsmButton* actionButton() const { return action_; }
    ItsmIconButton* backButton() const { return backButton_; }
    ShellLabel* footer() const { return footer_; }

    static constexpr int kPageWidth = 380;

private:
    void rebuild();
    QWidget* makeDetails() const;

    ZtnaState state_;
    QDateTime now_;
    SecureAccessCallbacks callbacks_;
    ItsmTimeFormat format_;
    std::optional<QString> organisation_;

    ItsmCard* card_ = nullptr;
    SecureAccessCircle* circle_ = nullptr;
    QWidget* phaseNode_ = nullptr;
    ShellLabel* phaseLabel_ = nullptr;
    FadeThroughSwitcher* phaseSwitch_ = nullptr;
    FadeThroughSwitcher* descriptionSwitch_ = nullptr;
    ShellLabel* description_ = nullptr;
    FadeThroughSwitcher* detailsSwitch_ = nullptr;
    QVBoxLayout* actionBox_ = nullptr;
    ItsmButton* action_ = nullptr;
    ItsmIconButton* backButton_ = nullptr;
    ShellLabel* footer_ = nullptr;
};
