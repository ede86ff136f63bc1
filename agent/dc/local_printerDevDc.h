#pragma once
// Local printers: device-control module "Printer".

#include "dc/Dc.h"

class local_printerDevDc : public Dc {
public:
    local_printerDevDc();

    void allowAll() override;
    void blockAll() override;
    void parseJsonForGlobalAction(const nlohmann::json& document) override;
    void printGlobalAction() override;
};
