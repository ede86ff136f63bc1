#include "app/controller/message_controller.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <stdexcept>

#include "app/config/config_manager.h"
#include "app/config/itsm_config.h"
#include "app/constants/app_paths.h"
#include "app/controller/daemon_push_actions.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/permissions/permission_service.h"
#include "app/permissions/permissions_controller.h"
#include "app/process/app_shutdown.h"
#include "app/service/app_error.h"
#include "app/service/app_logger.h"
#include "app/service/describe_error.h"
#include "app/service/sentry_wrapper.h"
#include "app/service/varn_ipc.h"
#include "app/service/xpc_diag.h"

namespace {

MessageController::PopupHandler& popupHandler() {
    static MessageController::PopupHandler handler;
    return handler;
}

const QString kTag = QStringLiteral("XPC-DIAG [MessageController] ");

QString compactJson(const QVariant& value) {
    return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
}

// "ztna_feature" turns secure access on only for the word "1" (blanks around it allowed).
bool featureOn(const QString& word) { return word.trimmed() == QStringLiteral("1"); }

}  // namespace

MessageController::MessageController(AppLogger& logger, AppShutdown& shutdown, ControllerRegistry& registry)
    : logger_(logger), shutdown_(shutdown), registry_(registry) {}

MessageController::~MessageController() { onClose(); }

void MessageController::onInit() {
    startXpcNotifications();
    copyIcon();
}

void MessageController::onClose() {
    retryTimer_.reset();
    closeLimit_.reset();
    retired_.clear();
    subscription_.reset();
}

void MessageController::setPopupHandler(PopupHandler handler) { popupHandler() = std::move(handler); }

void MessageController::clearMessages() {
    if (messages_.isEmpty()) return;
    messages_.clear();
    messageUnits_ = 0;
    changed();
}

void MessageController::changed() {
    for (const auto& listener : listeners_) listener();
}

void MessageController::startXpcNotifications() {
    if (confirmed_) return;
    _subscribeXpcOnce();
    if (!retryTimer_) {
        const int generation = ++retryGeneration_;
        retryTimer_ = tickSource().every(kRetryPeriod, [this, generation] {
            if (generation == retryGeneration_ && retryTimer_) retryTick();
        });
    }
}

void MessageController::_subscribeXpcOnce() {
    subscription_.reset();
    xpcDiag(kTag + QStringLiteral("startXpcNotifications: subscribing @ ") + xpcDiagTime());
    subscription_ = VarnIpc::notifications({
        [this](const QVariantMap& push) { _handleNotification(push); },
        [](const QString& error) { xpcDiag(kTag + QStringLiteral("notif stream error: ") + error); },
        [] { xpcDiag(kTag + QStringLiteral("notif stream CLOSED")); },
    });
    xpcDiag(kTag + QStringLiteral("subscription active"));
}

void MessageController::retryTick() {
    if (confirmed_) {
        stopRetries();
        return;
    }
    if (attempts_ < kMaxAttempts) {
        ++attempts_;
        xpcDiag(kTag + QStringLiteral("resubscribe attempt %1 (native onListen not confirmed yet)").arg(attempts_));
        _subscribeXpcOnce();
        return;
    }
    stopRetries();
    xpcDiag(kTag + QStringLiteral("subscription NOT confirmed after %1 retries; keeping last subscription").arg(attempts_));
}

void MessageController::stopRetries() {
    if (!retryTimer_) return;
    retire(std::move(retryTimer_));
}

void MessageController::retire(std::unique_ptr<PeriodicTimer> timer) {
    if (!timer) return;
    retired_.push_back(std::move(timer));
    QTimer::singleShot(0, &context_, [this] { retired_.clear(); });
}

void MessageController::_handleNotification(const QVariantMap& push) {
    try {
        dispatch(push);
    } catch (const std::exception& error) {
        xpcDiag(kTag + QStringLiteral("notification handling error: ") + describeError(error));
    }
}

void MessageController::dispatch(const QVariantMap& push) {
    const QVariant commandValue = push.value(QStringLiteral("command"));
    if (commandValue.isValid() && commandValue.typeId() != QMetaType::QString) {
        throw AppError(AppErrorKind::Type, QStringLiteral("\"command\" is not a text"));
    }
    const QString command = commandValue.toString();

    if (command == QStringLiteral("__xpc_subscribed__")) {
        if (!confirmed_) {
            confirmed_ = true;
            stopRetries();
            xpcDiag(kTag + QStringLiteral("native onListen CONFIRMED — subscription stable, stopping retries"));
        }
        return;
    }
    if (command == QStringLiteral("update_app_json")) {
        onUpdateAppJson(push);
        return;
    }

    const QVariant messageValue = push.value(QStringLiteral("message"));
    if (messageValue.isValid() && messageValue.typeId() != QMetaType::QString) {
        throw AppError(AppErrorKind::Type, QStringLiteral("\"message\" is not a text"));
    }
    xpcDiag(kTag + QStringLiteral("XPC notification received @ ") + xpcDiagTime() + QStringLiteral(": ") + describePush(push));
    QString modelError;
    const std::optional<MessageModel> model = MessageModel::fromJson(push, modelError);
    if (model) {
        current_ = *model;
        if (command == QStringLiteral("notify_to_user")) {
            messages_.prepend(std::make_shared<const MessageModel>(current_));
            messageUnits_ += current_.message.size();
            // The inbox keeps the newest notices only, by count and by their text together: a
            // daemon that pushes without end, or pushes huge texts, cannot grow the app without end.
            const qsizetype limit = ConfigManager::getNoticeListLimit();
            const qsizetype textLimit = ConfigManager::getNoticeListTextLimit();
            while (messages_.size() > 1 && (messages_.size() > limit || messageUnits_ > textLimit)) {
                messageUnits_ -= messages_.back()->message.size();
                messages_.removeLast();
            }
        }
        changed();
    } else {
        xpcDiag(kTag + QStringLiteral("MessageModel.fromJson failed (continuing with command dispatch): ") + modelError);
    }
    // A push whose model failed is neither listed nor shown: `current` is still the previous one.
    const QVariant popup = push.value(QStringLiteral("side_popup_show"));
    if (model && popup.typeId() == QMetaType::Bool && popup.toBool()) {
        if (popupHandler()) {
            const bool listed = command == QStringLiteral("notify_to_user") && !messages_.isEmpty();
            popupHandler()(listed ? messages_.front() : std::make_shared<const MessageModel>(current_));
        }
    }

    const QString message = messageValue.toString();
    if (command == QStringLiteral("re_login")) {
        xpcDiag(kTag + QStringLiteral("re_login received (XPC) -> calling freshLogin()"));
        daemonPushActions().freshLogin();
    } else if (command == QStringLiteral("stop_the_app")) {
        _closeFrontend(QStringLiteral("backend requested stop_the_app"));
    } else if (command == QStringLiteral("ztna_feature")) {
        onZtnaFeature(message);
    } else if (command == QStringLiteral("itsm_feature")) {
        onItsmFeature(message);
    } else if (command == QStringLiteral("backend_unavailable")) {
        _handleBackendUnavailable();
    }
}

void MessageController::onUpdateAppJson(const QVariantMap& push) {
    const QVariant message = push.value(QStringLiteral("message"));
    const QString text = message.typeId() == QMetaType::QString ? message.toString() : compactJson(message);
    logger_.logInfo(QStringLiteral("MessageController: update_app_json message (") +
                    daemonPushActions().describePolicy(text) + QStringLiteral(")"));
    if (text.size() > ItsmConfig::appJsonMaxBytes()) {
        logger_.logWarning(QStringLiteral("MessageController: update_app_json ignored: too large"));
        return;
    }
    daemonPushActions().receivePolicy(message, text.size());
}

void MessageController::onZtnaFeature(const QString& word) {
    DaemonPushActions& actions = daemonPushActions();
    actions.noteOrgFeature(word);
    const bool on = featureOn(word);
    logger_.logInfo(QStringLiteral("MessageController: ztna_feature message - %1 -> %2")
                        .arg(word, on ? QStringLiteral("enable") : QStringLiteral("disable")));
    const bool enabled = actions.secureAccessEnabled();
    if (on && !enabled) {
        actions.enableSecureAccess();
    } else if (on) {
        logger_.logInfo(QStringLiteral("MessageController: ztna_feature skip enable (already enabled)"));
    } else if (enabled) {
        actions.disableSecureAccess();
    } else {
        logger_.logInfo(QStringLiteral("MessageController: ztna_feature skip disable (already disabled)"));
    }
}

void MessageController::onItsmFeature(const QString& word) {
    logger_.logInfo(QStringLiteral("MessageController: itsm_feature message - ") + word);
    QString why;
    if (!ItsmSwitch::instance().noteServiceMessage(word, why)) {
        logger_.logError(QStringLiteral("MessageController: itsm_feature failed: ") + why);
    }
}

void MessageController::_handleBackendUnavailable() {
    bool granted = false;
    try {
        granted = PermissionService::isFullDiskAccessGranted();
    } catch (const std::exception& error) {
        xpcDiag(kTag + QStringLiteral("backend_unavailable FDA check failed: ") + describeError(error) +
                QStringLiteral(" — closing to be safe"));
        _closeFrontend(QStringLiteral("backend unavailable (FDA check failed)"));
        return;
    }
    if (granted) {
        xpcDiag(kTag + QStringLiteral("backend_unavailable with FDA granted — backend crashed; closing frontend"));
        _closeFrontend(QStringLiteral("backend unavailable (crash)"));
        return;
    }
    xpcDiag(kTag + QStringLiteral("backend_unavailable but FDA not granted — permission-down; Setup flow owns this, not closing"));
}

void MessageController::_closeFrontend(const QString& reason) {
    if (closing_) return;
    closing_ = true;
    xpcDiag(kTag + QStringLiteral("closing frontend: ") + reason);
    if (auto* permissions = registry_.find<PermissionsController>()) permissions->stopPolling();
    SentryWrapper::instance().createMsgEvent(
        QStringLiteral("[frontend] closing app: %1 (backend-initiated stop — user removed / uninstall / backend crash)").arg(reason),
        QStringLiteral("warning"), QStringLiteral("lifecycle"),
        {{QStringLiteral("component"), QStringLiteral("lifecycle")},
         {QStringLiteral("flow"), QStringLiteral("shutdown")},
         {QStringLiteral("reason"), reason}});

    // The cleanup or its limit, whichever comes first, leads to the exit.
    closeLimit_ = tickSource().every(kCloseLimit, [this] { finishClose(true); });
    shutdown_.appCleanup(reason, [this] { finishClose(false); });
}

void MessageController::finishClose(bool timedOut) {
    if (closeFinished_) return;
    closeFinished_ = true;
    if (timedOut) {
        xpcDiag(kTag + QStringLiteral("appCleanup during close failed/timed out: ") + describeError(AppError::timeout(kCloseLimit)));
    }
    retire(std::move(closeLimit_));
    QStringList ignored;
    SentryWrapper::instance().stopErrorTracking(ignored);
    shutdown_.exitProcess(0);
}

void MessageController::copyIcon() {
    const QString documents = QString::fromLocal8Bit(qgetenv("HOME")) + QStringLiteral("/Documents");
    const QString target = documents + QStringLiteral("/icon.png");
    QFile source(app_paths::asset("assets/icon/icon.png"));
    QString error;
    if (!QDir().mkpath(documents)) {
        error = QStringLiteral("cannot create ") + documents;
    } else if (QFile::exists(target) && !QFile::remove(target)) {
        error = QStringLiteral("cannot replace ") + target;
    } else if (!source.copy(target)) {
        error = source.errorString();
    }
    if (!error.isEmpty()) {
        iconPath_ = QStringLiteral("null");
        xpcDiag(QStringLiteral("Error copying asset: ") + error);
        return;
    }
    iconPath_ = target;
    xpcDiag(QStringLiteral("Image path is ") + target);
}
