#pragma once
// The theme's motion record: durations, distances, scales and curves. Each named value has a
// normal and a reduced-motion alternative; the record's `reduced` flag says which one a view
// takes (`pick`), the durations themselves stay the same in the reduced copy.

#include <QEasingCurve>
#include <QPointF>

#include <chrono>
#include <memory>
#include <optional>

struct ItsmTimed {
    std::chrono::milliseconds normal{0};
    std::optional<std::chrono::milliseconds> reduced;  // none: no animation under reduced motion
    bool operator==(const ItsmTimed&) const = default;
};

struct ItsmScalar {
    double normal = 0;
    double reduced = 0;
    bool operator==(const ItsmScalar&) const = default;
};

// A cubic Bézier from (0, 0) to (1, 1) through two control points.
struct ItsmCubic {
    QPointF c1;
    QPointF c2;
    QEasingCurve curve() const;
    bool operator==(const ItsmCubic&) const = default;
};

struct ItsmMotion : std::enable_shared_from_this<ItsmMotion> {
    std::chrono::milliseconds hover{90};  // colour transition of hovered controls (motion.hover_ms)
    std::chrono::milliseconds press{90};  // press-scale transition (motion.press_ms)
    bool reduced = false;                 // set in the reduced-motion copy of a theme

    ItsmCubic enterCurve{{0.05, 0.7}, {0.1, 1.0}};  // emphasized decelerate
    ItsmCubic exitCurve{{0.3, 0.0}, {0.8, 0.15}};   // emphasized accelerate

    ItsmTimed pageSwitch{std::chrono::milliseconds(220), std::chrono::milliseconds(150)};
    ItsmTimed cardEnter{std::chrono::milliseconds(240), std::chrono::milliseconds(150)};
    ItsmTimed surfaceEnter{std::chrono::milliseconds(200), std::chrono::milliseconds(150)};
    ItsmTimed popIn{std::chrono::milliseconds(180), std::chrono::milliseconds(150)};
    ItsmTimed itemEnter{std::chrono::milliseconds(180), std::nullopt};
    ItsmTimed stagger{std::chrono::milliseconds(30), std::nullopt};
    int staggerLimit = 8;  // positions
    ItsmScalar staggerRise{6, 0};
    ItsmTimed countChange{std::chrono::milliseconds(180), std::nullopt};
    ItsmTimed thanksHold{std::chrono::milliseconds(6000), std::chrono::milliseconds(8000)};
    ItsmScalar pressScale{0.98, 1.0};
    ItsmTimed sheenFade{std::chrono::milliseconds(250), std::nullopt};  // the sheen is off under reduced motion
    ItsmTimed wheelNotch{std::chrono::milliseconds(160), std::nullopt};

    // The duration this record's flag selects; 0 when the reduced alternative is none.
    std::chrono::milliseconds pick(const ItsmTimed& value) const {
        return reduced ? value.reduced.value_or(std::chrono::milliseconds(0)) : value.normal;
    }
    double pick(const ItsmScalar& value) const { return reduced ? value.reduced : value.normal; }

    // This record when its flag already equals `on`, else a copy with the flag set.
    std::shared_ptr<const ItsmMotion> withReduced(bool on) const;

    // Hover and press read from the app configuration now; `reduced` false.
    static std::shared_ptr<const ItsmMotion> fromConfig();

    ItsmMotion() = default;
    ItsmMotion(const ItsmMotion& other) : std::enable_shared_from_this<ItsmMotion>() { copyValues(other); }
    ItsmMotion& operator=(const ItsmMotion& other) {
        copyValues(other);
        return *this;
    }
    bool sameValues(const ItsmMotion& other) const;

private:
    void copyValues(const ItsmMotion& other);
};

using ItsmMotionPtr = std::shared_ptr<const ItsmMotion>;
