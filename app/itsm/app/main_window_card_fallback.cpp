/*
 * Brings the main window forward when the engine has a current message, at most once per id.
 * Nothing happens until attach() subscribes to the engine; onChange() then checks the current id
 * against the announced ones, and showNow() runs the window callback first and the Inbox callback
 * second. The future from showNow() finishes normally after a failure too, which goes to the
 * report instead.
 */
#include "app/itsm/app/main_window_card_fallback.h"

#include <QPromise>

#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/itsm_warn.h"
#include "app/itsm/step_chain.h"
#include "app/service/stack_trace.h"

namespace {

const QString kNotShown = QStringLiteral("ITSM: the Inbox window was not shown");

}  // namespace

std::unique_ptr<MainWindowCardFallback> MainWindowCardFallback::forEngine(ItsmEngine& engine, OpenInbox openInbox,
                                                                          ShowMain showMain) {
    CurrentId current = [&engine]() -> std::optional<QString> {
        const std::optional<ItsmMessage> message = engine.current();
        if (!message) return std::nullopt;
        return message->rendering.id;
    };
    return std::make_unique<MainWindowCardFallback>(engine, std::move(current), std::move(showMain), std::move(openInbox));
}

MainWindowCardFallback::MainWindowCardFallback(ItsmEngine& engine, CurrentId currentId, ShowMain showMain, OpenInbox openInbox)
    : engine_(engine), currentId_(std::move(currentId)), showMain_(std::move(showMain)), openInbox_(std::move(openInbox)) {}

void MainWindowCardFallback::attach() {
    listening_ = engine_.listen([this] { onChange(); });
    // A message that is already current brings no change to hear, so it is looked for once here.
    onChange();
}

void MainWindowCardFallback::onChange() {
    const std::optional<QString> id = currentId_();
    if (!id || announced_.contains(*id)) return;
    // Recorded before the attempt, so a change heard while the window is opening does not start a
    // second one; a failed attempt is not repeated for this id either.
    announced_.insert(*id);
    showNow();
}

QFuture<void> MainWindowCardFallback::showNow() {
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> answer = done->future();
    const auto report = [this, done](const std::exception_ptr& error) {
        reportFailure(kNotShown, error, StackTrace::here(), warn);
        done->finish();
    };
    QFuture<void> shown;
    try {
        shown = showMain_ ? showMain_() : completedFuture([] {});
    } catch (...) {
        report(std::current_exception());
        return answer;
    }
    whenFinished(&context_, shown, [this, shown, done, report] {
        try {
            // Rethrows a failure of the window step, so the Inbox callback is then not called.
            QFuture<void>(shown).waitForFinished();
            if (openInbox_) openInbox_();
        } catch (...) {
            return report(std::current_exception());
        }
        done->finish();
    });
    return answer;
}
