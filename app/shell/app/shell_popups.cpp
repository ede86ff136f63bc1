#include "app/shell/app/shell_popups.h"

#include <QPromise>

#include "app/config/itsm_config.h"
#include "app/itsm/itsm_warn.h"
#include "app/service/stack_trace.h"
#include "app/shell/app/shell_async.h"

QString shellPopupText(const QString& command, const QString& text, const std::optional<QString>& previousSwitch) {
    if (command != u"ztna_feature") return text;
    const bool turnedOn = text.trimmed() == u"1" && previousSwitch.value_or(QString()).trimmed() != u"1";
    return turnedOn ? QStringLiteral("Secure access was turned on for this device.") : QString();
}

std::optional<QString> shellLoginErrorRow(ShellNoticeMemory& memory, const QString& error) {
    const QString text = error.trimmed();
    if (text.isEmpty()) return std::nullopt;
    const QString key = NoticeRules::keyOf(text);
    if (memory.loginErrorToasted() == key) return std::nullopt;
    memory.setLoginErrorToasted(key);
    return QStringLiteral("Varn can't sign in\n") + text;
}

ShellNoticeJudge::ShellNoticeJudge(Hooks hooks)
    : hooks_(std::move(hooks)),
      chain_(&context_, QStringLiteral("Shell: service message not judged"),
             [this](const QString& context, const std::exception_ptr& error, const StackTrace& stack) {
                 reportFailure(context, error, stack, hooks_.log);
             }) {}

std::chrono::seconds ShellNoticeJudge::recheckEvery() const { return ItsmConfig::_s(ItsmKey::shellPolicyRecheckS); }

void ShellNoticeJudge::failed(const QString& context, const std::exception_ptr& error) const {
    reportFailure(context, error, StackTrace::here(), hooks_.log);
}

std::shared_ptr<ShellNotice> ShellNoticeJudge::noticeOf(const std::shared_ptr<const void>& object) {
    const auto* found = notices_.find(object);
    return found != nullptr ? *found : nullptr;
}

std::shared_ptr<ShellNotice> ShellNoticeJudge::judge(const std::shared_ptr<const void>& object, const InboxItem& item, bool popup) {
    if (auto known = noticeOf(object)) {
        if (popup) known->popup = true;
        return known;
    }
    auto notice = std::make_shared<ShellNotice>(ShellNotice{item, std::nullopt, popup});
    notices_.put(object, notice);
    chain_.add([this, notice] {
        const QFuture<void> decided = decide(notice);
        // A failed decision settles a still undecided notice as a repeat.
        auto done = std::make_shared<QPromise<void>>();
        done->start();
        whenFinished(&context_, decided, [this, notice, decided, done] {
            try {
                takeResult(decided);
            } catch (...) {
                failed(QStringLiteral("Shell: service message not judged"), std::current_exception());
                if (!notice->verdict) settle(*notice, false);
            }
            done->finish();
        });
        return done->future();
    });
    return notice;
}

QFuture<std::optional<QString>> ShellNoticeJudge::probe() {
    if (!hooks_.fingerprint) return readyFuture(std::optional<QString>());
    auto answer = std::make_shared<QPromise<std::optional<QString>>>();
    answer->start();
    QFuture<QString> read;
    try {
        read = withTimeout(&context_, hooks_.fingerprint(), ItsmConfig::shellPolicyProbeTimeout());
    } catch (...) {
        read = failedFuture<QString>(std::current_exception());
    }
    whenFinished(&context_, read, [this, read, answer] {
        std::optional<QString> fingerprint;
        try {
            const QString text = takeResult(read);
            if (!text.isEmpty()) fingerprint = text;
        } catch (...) {
            failed(QStringLiteral("Shell: policy summary not read for a notice"), std::current_exception());
        }
        answer->addResult(fingerprint);
        answer->finish();
    });
    return answer->future();
}

QFuture<void> ShellNoticeJudge::decide(const std::shared_ptr<ShellNotice>& notice) {
    ShellNoticeMemory& memory = hooks_.memory();
    const QString text = notice->text();
    const QString key = NoticeRules::keyOf(text);
    const bool told = memory.told(key);
    const auto conclude = [this, notice, key](bool news) {
        if (news) hooks_.memory().noteTold(key);
        settle(*notice, news);
    };
    if (!NoticeRules::isPolicyUpdate(text)) {
        conclude(!told);
        return readyFuture();
    }
    recheckTimer_.cancel();
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    const QFuture<std::optional<QString>> probed = probe();
    whenFinished(&context_, probed, [this, notice, told, conclude, probed, done] {
        try {
            ShellNoticeMemory& memory = hooks_.memory();
            const std::optional<QString> fingerprint = takeResult(probed);
            bool news = false;
            if (fingerprint) {
                endBlind();
                const std::optional<QString> seen = memory.policySeen();
                news = NoticeRules::policyIsNews(fingerprint, seen, told);
                if (seen != fingerprint) memory.notePolicy(*fingerprint);
                if (!news) armRecheck(notice);
            } else if (told && hooks_.fingerprint) {
                news = blindVerdict(notice);
            } else {
                news = !told;
                if (news && hooks_.fingerprint) memory.setPolicyBlindAt(hooks_.now());
            }
            conclude(news);
        } catch (...) {
            done->setException(std::current_exception());
        }
        done->finish();
    });
    return done->future();
}

void ShellNoticeJudge::settle(ShellNotice& notice, bool news) {
    notice.verdict = news;
    if (news && notice.popup && hooks_.toastText) hooks_.toastText(notice.text());
    if (hooks_.changed) hooks_.changed();
    if (!news && hooks_.log) hooks_.log(QStringLiteral("Shell: a repeated service message (nothing changed): no new row"));
}

void ShellNoticeJudge::armRecheck(const std::shared_ptr<ShellNotice>& notice) {
    recheckTimer_.start(recheckEvery(), [this, weak = std::weak_ptr<ShellNotice>(notice)] {
        chain_.add([this, weak] {
            auto done = std::make_shared<QPromise<void>>();
            done->start();
            const QFuture<std::optional<QString>> probed = probe();
            whenFinished(&context_, probed, [this, weak, probed, done] {
                try {
                    const std::optional<QString> fingerprint = takeResult(probed);
                    const auto notice = weak.lock();
                    ShellNoticeMemory& memory = hooks_.memory();
                    if (fingerprint && fingerprint != memory.policySeen() && notice && notice->verdict == false) {
                        memory.notePolicy(*fingerprint);
                        memory.noteTold(NoticeRules::keyOf(notice->text()));
                        settle(*notice, true);
                    }
                } catch (...) {
                    failed(QStringLiteral("Shell: policy not checked again"), std::current_exception());
                }
                done->finish();
            });
            return done->future();
        });
    });
}

bool ShellNoticeJudge::blindVerdict(const std::shared_ptr<ShellNotice>& notice) {
    if (blindRechecks_ >= ItsmConfig::shellBlindRechecks()) return blindNews();
    blindNotice_ = notice;
    if (!blindTimer_.pending()) armBlind();
    return false;
}

void ShellNoticeJudge::armBlind() {
    const auto wait = recheckEvery() * (qint64(1) << std::min(blindRechecks_, 20));
    blindTimer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(wait), [this] { chain_.add([this] { return blindStep(); }); });
}

QFuture<void> ShellNoticeJudge::blindStep() {
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    const std::shared_ptr<ShellNotice> notice = blindNotice_.lock();
    const QFuture<std::optional<QString>> probed = probe();
    whenFinished(&context_, probed, [this, notice, probed, done] {
        try {
            const std::optional<QString> fingerprint = takeResult(probed);
            ShellNoticeMemory& memory = hooks_.memory();
            if (!fingerprint) {
                ++blindRechecks_;
                if (blindRechecks_ < ItsmConfig::shellBlindRechecks()) {
                    armBlind();
                } else if (notice && notice->verdict == false && blindNews()) {
                    settle(*notice, true);
                }
            } else {
                const std::optional<QString> before = memory.policySeen();
                endBlind();
                memory.notePolicy(*fingerprint);
                if (notice && notice->verdict == false && before && *before != *fingerprint) {
                    memory.noteTold(NoticeRules::keyOf(notice->text()));
                    settle(*notice, true);
                }
            }
        } catch (...) {
            failed(QStringLiteral("Shell: policy not checked again"), std::current_exception());
        }
        done->finish();
    });
    return done->future();
}

bool ShellNoticeJudge::blindNews() {
    ShellNoticeMemory& memory = hooks_.memory();
    const QDateTime now = hooks_.now();
    const bool news = NoticeRules::blindIsNews(memory.policyBlindAt(), now);
    if (news) memory.setPolicyBlindAt(now);
    return news;
}

void ShellNoticeJudge::endBlind() {
    blindTimer_.cancel();
    blindNotice_.reset();
    blindRechecks_ = 0;
}

template <class T>
void ShellPopupToasts::reportIfFailed(const QFuture<T>& shown, const QString& context) {
    whenFinished(&context_, shown, [this, shown, context] {
        try {
            takeResult(shown);
        } catch (...) {
            reportFailure(context, std::current_exception(), StackTrace::here(), log_);
        }
    });
}

void ShellPopupToasts::security(const InboxItem& item, const QList<InboxItem>& recent, const ProtectionSummary* summary) {
    if (removal_.removed()) return;
    try {
        reportIfFailed(toaster_.showSecurity(ShellMapping::itemForPlan(item, summary), recent), QStringLiteral("Shell: security toast not shown"));
    } catch (...) {
        reportFailure(QStringLiteral("Shell: security toast not shown"), std::current_exception(), StackTrace::here(), log_);
    }
}

void ShellPopupToasts::text(const QString& text) {
    if (removal_.removed()) return;
    try {
        reportIfFailed(toaster_.showText(text), QStringLiteral("Shell: toast not shown"));
    } catch (...) {
        reportFailure(QStringLiteral("Shell: toast not shown"), std::current_exception(), StackTrace::here(), log_);
    }
}

void ShellPopupToasts::openProblem(const QString& text) {
    try {
        reportIfFailed(toaster_.showText(text), QStringLiteral("Shell: link problem toast not shown"));
    } catch (...) {
        reportFailure(QStringLiteral("Shell: link problem toast not shown"), std::current_exception(), StackTrace::here(), log_);
    }
}
