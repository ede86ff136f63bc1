#pragma once
// The one interaction core under every clickable element: pointer, keyboard and accessibility
// input become an activation and a press state that the control paints from. Enabled exactly
// when it has an `onActivate`; disabled, it takes no focus, no keys and no clicks, and reports
// hovered and pressed as false. Enter, keypad Enter and Space activate unless a real Alt event
// happened within 500 ms; a click is not subject to that guard.

#include <QAccessible>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/theme/itsm_theme.h"

struct ItsmPressState {
    bool enabled = false;
    bool hovered = false;  // only when enabled
    bool pressed = false;  // only when enabled
    bool focused = false;
    bool operator==(const ItsmPressState&) const = default;
};

class ItsmPressable : public QWidget {
public:
    explicit ItsmPressable(QWidget* parent = nullptr);

    void setOnActivate(std::function<void()> onActivate);
    bool isActive() const { return static_cast<bool>(onActivate_); }
    ItsmPressState pressState() const;

    // Accessibility: the label speaks for the painted content.
    void setSemanticLabel(const QString& label);
    QString semanticLabel() const { return semanticLabel_; }
    void setHint(const QString& hint);
    QString hint() const { return hint_; }
    void setLink(bool link) { link_ = link; }
    bool isLink() const { return link_; }
    void setRole(std::optional<QAccessible::Role> role) { role_ = role; }
    QAccessible::Role accessibleRole() const;
    void setExpanded(std::optional<bool> expanded) { expanded_ = expanded; }
    std::optional<bool> expanded() const { return expanded_; }
    void setSelected(std::optional<bool> selected) { selected_ = selected; }
    std::optional<bool> selected() const { return selected_; }
    void setChecked(std::optional<bool> checked) { checked_ = checked; }
    std::optional<bool> checked() const { return checked_; }
    // Whether assistive technology sees the control enabled; absent: exactly when it is.
    void setSemanticEnabled(std::optional<bool> enabled) { semanticEnabled_ = enabled; }
    bool semanticallyEnabled() const { return semanticEnabled_.value_or(isActive()); }
    void setOnFocusChange(std::function<void(bool)> listener) { onFocusChange_ = std::move(listener); }

    void setScaleOnPress(bool scale) { scaleOnPress_ = scale; }
    // The scale the content is drawn at now (1 at rest).
    double currentScale() const { return scale_.value(); }

    // Runs `onActivate` (the accessibility press action and clicks come here).
    void activate();

    ItsmThemePtr theme() const { return ItsmTheme::of(this); }

protected:
    // Paints the control in its own coordinates; the press scale is applied around it.
    virtual void paintContent(QPainter& painter, const ItsmPressState& state) = 0;
    // The press state changed (colour targets follow it).
    virtual void pressStateChanged() {}
    // Whether a colour animation of the control still runs.
    virtual bool animating() const { return false; }

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

    // Repaints every frame while an animation of this control runs.
    void animate();

private:
    void setFlags(bool hovered, bool pressed);
    void updateScaleTarget();
    void applyEnabled();

    std::function<void()> onActivate_;
    std::function<void(bool)> onFocusChange_;
    QString semanticLabel_;
    QString hint_;
    bool link_ = false;
    std::optional<QAccessible::Role> role_;
    std::optional<bool> expanded_;
    std::optional<bool> selected_;
    std::optional<bool> checked_;
    std::optional<bool> semanticEnabled_;
    bool scaleOnPress_ = false;
    bool hovered_ = false;
    bool pressed_ = false;
    bool frameQueued_ = false;
    ItsmTween<double> scale_;
};

// The keyboard focus ring of every own control, drawn in the outer 2 px band of the control's
// own box, so showing it never changes the control's size.
namespace FluentFocusRing {
constexpr double kWidth = 2;
void paint(QPainter& painter, const QRectF& box, double radius, const ItsmColors& colors);
}  // namespace FluentFocusRing

// Whether colour changes and press feedback are immediate (software rendering).
bool itsmImmediateFeedback();
