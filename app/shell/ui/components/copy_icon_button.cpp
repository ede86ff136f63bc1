/*
 * Runs a copy action on a press, then swaps the glyph and the spoken label until a delayed revert
 * whose generation still matches puts them back.
 */
#include "app/shell/ui/components/copy_icon_button.h"

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/shell/ui/components/shell_accessible.h"
#include "app/shell/ui/shell_glyphs.h"

CopyIconButton::CopyIconButton(QString label, std::function<void()> onCopy, QWidget* parent)
    : ItsmIconButton(ShellGlyphs::copy(), label, parent), restLabel_(std::move(label)), onCopy_(std::move(onCopy)) {
    setButtonSize(kSize, 16);
    setOnPressed([this] { press(); });
}

void CopyIconButton::press() {
    if (onCopy_) onCopy_();
    setCopied(true);
    // A new press restarts the wait: only the latest revert acts; the button's going away
    // cancels it.
    const int generation = ++generation_;
    // With presses at 0 and 1500 ms, the timer at 2000 holds generation 1 against 2 and does
    // nothing; the one at 3500 reverts.
    ItsmAnimationClock::singleShot(kRevert, this, [this, generation] {
        if (generation == generation_) setCopied(false);
    });
}

void CopyIconButton::setCopied(bool copied) {
    // A press while the check still shows ends here, so it is not announced again.
    if (copied == copied_) return;
    copied_ = copied;
    setGlyph(copied ? ShellGlyphs::check() : ShellGlyphs::copy());
    setSemanticLabel(copied ? QStringLiteral("Copied") : restLabel_);
    if (copied) ShellAccessible::announce(this);
}
