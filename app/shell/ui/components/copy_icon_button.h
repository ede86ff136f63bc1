#pragma once
// A 28 px icon button that copies something: pressed, it calls `onCopy`, shows a check labelled
// "Copied" and announces it politely; 2 seconds after the last press it returns to rest. One
// pending revert at a time, cancelled with the button.

#include <functional>

#include "app/itsm/ui/foundation/buttons.h"

class CopyIconButton : public ItsmIconButton {
public:
    CopyIconButton(QString label, std::function<void()> onCopy, QWidget* parent = nullptr);

    bool copied() const { return copied_; }
    // The label spoken now: the rest label, or "Copied".
    QString currentLabel() const { return semanticLabel(); }

    static constexpr std::chrono::milliseconds kRevert{2000};
    static constexpr int kSize = 28;

private:
    void press();
    void setCopied(bool copied);

    QString restLabel_;
    std::function<void()> onCopy_;
    bool copied_ = false;
    int generation_ = 0;
};
