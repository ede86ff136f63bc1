/*
 * Copies, compares and derives motion records. The shared-ownership base takes no part in a
 * record's value, so copying and comparing go through two hand-written field lists; a new field
 * must be added to both.
 */
#include "app/itsm/ui/theme/itsm_motion.h"

#include "app/config/itsm_config.h"

QEasingCurve ItsmCubic::curve() const {
    QEasingCurve easing(QEasingCurve::BezierSpline);
    // The segment starts at (0, 0) implicitly; the end point (1, 1) makes the easing finish at
    // full progress.
    easing.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return easing;
}

void ItsmMotion::copyValues(const ItsmMotion& o) {
    hover = o.hover;
    press = o.press;
    reduced = o.reduced;
    enterCurve = o.enterCurve;
    exitCurve = o.exitCurve;
    pageSwitch = o.pageSwitch;
    cardEnter = o.cardEnter;
    surfaceEnter = o.surfaceEnter;
    popIn = o.popIn;
    itemEnter = o.itemEnter;
    stagger = o.stagger;
    staggerLimit = o.staggerLimit;
    staggerRise = o.staggerRise;
    countChange = o.countChange;
    thanksHold = o.thanksHold;
    pressScale = o.pressScale;
    sheenFade = o.sheenFade;
    wheelNotch = o.wheelNotch;
}

bool ItsmMotion::sameValues(const ItsmMotion& o) const {
    return hover == o.hover && press == o.press && reduced == o.reduced && enterCurve == o.enterCurve &&
           exitCurve == o.exitCurve && pageSwitch == o.pageSwitch && cardEnter == o.cardEnter &&
           surfaceEnter == o.surfaceEnter && popIn == o.popIn && itemEnter == o.itemEnter && stagger == o.stagger &&
           staggerLimit == o.staggerLimit && staggerRise == o.staggerRise && countChange == o.countChange &&
           thanksHold == o.thanksHold && pressScale == o.pressScale && sheenFade == o.sheenFade &&
           wheelNotch == o.wheelNotch;
}

ItsmMotionPtr ItsmMotion::withReduced(bool on) const {
    if (reduced == on) {
        // A record that no shared_ptr owns, such as one on the stack, yields null here and is
        // copied below, where shared_from_this would throw.
        if (auto self = weak_from_this().lock()) return self;
    }
    auto copy = std::make_shared<ItsmMotion>(*this);
    copy->reduced = on;
    return copy;
}

ItsmMotionPtr ItsmMotion::fromConfig() {
    auto motion = std::make_shared<ItsmMotion>();
    // Read once per record: a later configuration change does not reach records already built.
    motion->hover = ItsmConfig::motionHover();
    motion->press = ItsmConfig::motionPress();
    return motion;
}
