#pragma once
// The setup permissions' controller, registered by the permission gate. Its checks and screens
// are not built yet; this entry keeps what the shutdown relies on: polling can be stopped.

#include "app/controller/controller_registry.h"

class PermissionsController : public Controller {
public:
    void stopPolling() { pollingStopped_ = true; }
    bool pollingStopped() const { return pollingStopped_; }

private:
    bool pollingStopped_ = false;
};
