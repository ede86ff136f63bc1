#pragma once
// The app's reading of the OS reduce-motion setting: a three-state answer (true, false,
// unknown) with a replaceable probe. The shipped probe answers unknown; views then follow the
// platform's disable-animations flag alone. `ReducedMotionScope` turns the answer into that
// flag for its subtree.

#include <QWidget>

#include <functional>
#include <optional>

#include "app/itsm/change_notifier.h"
#include "app/itsm/itsm_warn.h"
#include "app/model/observable.h"

class OsMotion {
public:
    using Answer = std::optional<bool>;
    using Probe = std::function<Answer()>;

    // The answer's notifier (listeners hear only real changes); the first read probes.
    static Observable<Answer>& value();
    // Runs the probe; a throwing probe is reported and counts as unknown.
    static void refresh();
    static bool probed();

    static Probe probe;
    static Answer defaultProbe() { return std::nullopt; }
    // Where an expected probe failure is warned (`itsmWarn` when empty).
    static ItsmWarningSink warn;

    // Restores the default probe and sink and forgets the answer (tests).
    static void _reset();
};

// Places, for its subtree, the media state above it with disable-animations set when the
// platform's flag is set or the OS answer is true; without media information above, nothing.
// Re-probes on application activation and on an appearance change.
class ReducedMotionScope : public QWidget {
public:
    explicit ReducedMotionScope(QWidget* child = nullptr, QWidget* parent = nullptr);

    void setChild(QWidget* child);
    QWidget* child() const { return child_; }

protected:
    bool event(QEvent* event) override;

private:
    void rebuild();

    QWidget* child_ = nullptr;
    Broadcast<OsMotion::Answer>::Subscription osChanges_;
    ChangeNotifier::Subscription appearanceChanges_;
    QMetaObject::Connection activation_;
};
