#pragma once
// The camera: device-control module "Webcam".

#include "dc/Dc.h"

class WebCamDevDc : public Dc {
public:
    WebCamDevDc();

    void allowAll() override {}
    void applyPolicy() override;
    void parseJsonForGlobalAction(const nlohmann::json& document) override;
    void printGlobalAction() override;
};
