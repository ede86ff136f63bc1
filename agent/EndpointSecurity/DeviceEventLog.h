#pragma once
// The events-log record of a device block or read-only decision.

#include <nlohmann/json.hpp>

// The latest device event; null until the first. Written only on the Endpoint Security delivery
// queue; start-up logs it once before the client starts.
extern nlohmann::json js;

// Makes `event` the latest device event and, while important lines are logged, writes it as one
// line on the events log.
void logDeviceEvent(nlohmann::json event);
