#include "dc/WebCamDevDc.h"

#include <string>

#include "CommandRunner.h"
#include "dc/BlockNotice.h"
#include "dc/DeviceRuleEvaluator.h"
#include "log.h"
#include "notifier.h"
#include "platform/command/CommandExecutor.h"

namespace {

constexpr const char* kSuspendCamera = "pkill -stop appleh13camera";
constexpr const char* kResumeCamera = "pkill -CONT appleh13camera";

// Lets the camera service continue; `function` and `line` name the caller in the log line.
void resumeCamera(const char* function, int line) {
    std::string output;
    if (CommandRunner::runCommand(kResumeCamera, {}, output)) {
        LOG_INFO(LOGGER_DC, "INFO: Webcam service started successfully at Func [{}:{}]", function, line);
        return;
    }
    const std::string failure = "Failed to start one or more webcam processes [ " + output + ":" + std::to_string(line) + "]";
    LOG_ERROR(LOGGER_DC, "[{}]", failure);
    notifier::notifyToSentry(failure);
}

}  // namespace

WebCamDevDc::WebCamDevDc() : Dc("Webcam") {}

WebCamDevDc::~WebCamDevDc() {
    // Runs at exit too, when a log call may throw; nothing may escape a destructor.
    try {
        allow();
    } catch (...) {
    }
}

WebCamDevDc& WebCamDevDc::getInstance() {
    // The executor is reached first so that it is destroyed after this object, whose destructor
    // still runs a command at exit.
    (void)platform::commandExecutor();
    static WebCamDevDc instance;
    return instance;
}

void WebCamDevDc::applyPolicy() {
    std::string output;
    if (getGlobalAction() == ACTION_BLOCK) {
        if (CommandRunner::runCommand(kSuspendCamera, {}, output)) {
            LOG_INFO(LOGGER_DC, "INFO: Webcam service stopped successfully at Func [{}:{}]", "applyPolicy", __LINE__);
        } else {
            const std::string failure =
                "Failed to stopped one or more webcam processes [ " + output + ":" + std::to_string(__LINE__) + "]";
            LOG_ERROR(LOGGER_DC, "[{}]", failure);
            notifier::notifyToSentry(failure);
        }
    }
    // Read afresh: a pass may have changed the action meanwhile. Any other action leaves the
    // camera service as the last sweep left it.
    if (getGlobalAction() == ACTION_ALLOW) resumeCamera("applyPolicy", __LINE__);
}

void WebCamDevDc::allow() {
    std::lock_guard lock(moduleMutex_);
    resumeCamera("allow", __LINE__);
}

void WebCamDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    if (readGlobalAction(document, "webcam", "WebCamDev")) showNotification();
}

void WebCamDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "WebCam Global action: [{}]", actionName(getGlobalAction())); }

void WebCamDevDc::showNotification() {
    showBlockNotice(lastAction, getGlobalAction(),
                    {notification::NotificationType::WebcamBlocked, "Webcam", "Notification sent: Webcam Device has been blocked", ""});
}

ACTION_WITH_OTHER_INFO WebCamDevDc::evaluateActionForWebCam(const nlohmann::json& document) {
    std::string ignored;
    return qorv::dc_evaluator::getActionForWebcam(document, nullptr, getDcPolicyId(),
                                                  static_cast<ACTION_TO_APPLY>(getGlobalAction()), ignored);
}

void releaseCamera() { WebCamDevDc::getInstance().allow(); }
