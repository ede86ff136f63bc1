#pragma once
// Addresses built from the settings on first use and then fixed for the process.

#include <QString>

class Constants {
public:
    // Settings address + ":" + port: the backend's base URL.
    static QString backendServerAddress();
    // backendServerAddress() + "/zephapp/user-login".
    static QString loginUrl();
    // backendServerAddress() + "/ipam/allocateIp": the tunnel's address allocation.
    static QString ipamURL();
    // Seconds between two reads of the tunnel's traffic counters (setting
    // "ztna_stat_request_interval").
    static int fetchStatsTimer();
};
