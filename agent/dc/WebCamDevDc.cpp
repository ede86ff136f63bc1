#include "dc/WebCamDevDc.h"

#include "Zeph/PendingSubsystems.h"
#include "log.h"

WebCamDevDc::WebCamDevDc() : Dc("Webcam") {}

void WebCamDevDc::applyPolicy() { enforceDeviceModulePending(moduleName(), getGlobalAction()); }

void WebCamDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    readGlobalAction(document, "webcam", "WebCamDev");
}

void WebCamDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "WebCam Global action: [{}]", actionName(getGlobalAction())); }
