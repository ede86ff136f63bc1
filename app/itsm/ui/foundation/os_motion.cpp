#include "app/itsm/ui/foundation/os_motion.h"

#include <QGuiApplication>
#include <QVBoxLayout>

#include "app/itsm/itsm_warn.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/service/stack_trace.h"

namespace {

bool& probedFlag() {
    static bool probed = false;
    return probed;
}

Observable<OsMotion::Answer>& notifier() {
    static Observable<OsMotion::Answer> answer{std::nullopt};
    return answer;
}

}  // namespace

OsMotion::Probe OsMotion::probe = &OsMotion::defaultProbe;
ItsmWarningSink OsMotion::warn;

Observable<OsMotion::Answer>& OsMotion::value() {
    if (!probedFlag()) refresh();
    return notifier();
}

void OsMotion::refresh() {
    probedFlag() = true;
    Answer answer;
    try {
        answer = probe ? probe() : std::nullopt;
    } catch (...) {
        reportFailure(QStringLiteral("OsMotion: the reduce-motion setting was not read"), std::current_exception(),
                      StackTrace::here(), warn);
        answer = std::nullopt;
    }
    notifier().set(answer);
}

bool OsMotion::probed() { return probedFlag(); }

void OsMotion::_reset() {
    probe = &OsMotion::defaultProbe;
    warn = nullptr;
    probedFlag() = false;
    notifier().set(std::nullopt);
}

ReducedMotionScope::ReducedMotionScope(QWidget* child, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child != nullptr) setChild(child);
    osChanges_ = OsMotion::value().changes().listen([this](const OsMotion::Answer&) { rebuild(); });
    appearanceChanges_ = Appearance::changes().listen([this] {
        OsMotion::refresh();
        rebuild();
    });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        activation_ = QObject::connect(app, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) OsMotion::refresh();
        });
    }
    rebuild();
}

void ReducedMotionScope::setChild(QWidget* child) {
    if (child_ == child) return;
    if (child_ != nullptr) {
        layout()->removeWidget(child_);
        child_->deleteLater();
    }
    child_ = child;
    if (child_ != nullptr) layout()->addWidget(child_);
}

bool ReducedMotionScope::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) rebuild();
    return QWidget::event(event);
}

void ReducedMotionScope::rebuild() {
    std::optional<AppearanceState> media = ItsmMedia::of(parent());
    if (media) media->disableAnimations = media->disableAnimations || OsMotion::value().value().value_or(false);
    ItsmMedia::place(this, media);
}
