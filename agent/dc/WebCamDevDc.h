#pragma once
// The camera: device-control module "Webcam". Enforced only by its sweep, which suspends the
// camera service while the policy blocks it and lets it continue when the policy allows it.

#include "dc/Dc.h"

class WebCamDevDc : public Dc {
public:
    WebCamDevDc();
    // Lets the camera service continue, so no camera object leaves it suspended.
    ~WebCamDevDc() override;

    // The object the daemon's stop path lets the camera continue through; distinct from the
    // module in the module list.
    static WebCamDevDc& getInstance();

    void allowAll() override {}
    void applyPolicy() override;
    void parseJsonForGlobalAction(const nlohmann::json& document) override;
    void printGlobalAction() override;

    // Lets the camera service continue, under the module lock.
    void allow();

    // The notice when the camera turns to block (see BlockNotice.h).
    void showNotification();

    // The rule evaluator's verdict for the camera under the policy in force; nothing in the
    // daemon asks.
    ACTION_WITH_OTHER_INFO evaluateActionForWebCam(const nlohmann::json& document);

private:
    ACTION_TO_APPLY lastAction = ACTION_ALLOW;  // the global action at the previous policy read
};

// The stop path's and the uninstall teardown's release: `WebCamDevDc::getInstance().allow()`.
void releaseCamera();
