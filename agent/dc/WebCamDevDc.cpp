#include "dc/WebCamDevDc.h"

#include "Zeph/PendingSubsystems.h"
#include "log.h"
#include "notifier.h"

WebCamDevDc::WebCamDevDc() : Dc("Webcam") {}

void WebCamDevDc::applyPolicy() { enforceDeviceModulePending(moduleName(), getGlobalAction()); }

void WebCamDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    std::string failure;
    if (!readGlobalAction(document, "webcam", failure)) {
        LOG_ERROR(LOGGER_DC, "WebCamDev Exception: [{}]", failure);
        notifier::notifyToSentry(failure);
    }
}

void WebCamDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "WebCam Global action: [{}]", actionName(getGlobalAction())); }
