#pragma once
// Portable devices (phones, cameras, media players): device-control module "Portable".

#include "dc/Dc.h"

class portable_deviceDevDc : public Dc {
public:
    portable_deviceDevDc();

    void allowAll() override;
    void blockAll() override;
    void applyPolicy() override;
    void parseJsonForGlobalAction(const nlohmann::json& document) override;
    void printGlobalAction() override;
};
