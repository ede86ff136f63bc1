#pragma once
// The app's daemon channels served by the real bridge, linked to a scripted daemon end in a
// temporary folder, and installed as the process's host channels while it lives.

#include <unistd.h>

#include <QTemporaryDir>

#include <memory>

#include "FakeDaemonLink.h"
#include "app/host/xpc_bridge.h"
#include "app/native/host_channel.h"
#include "app/tests/fakes/wait_until.h"

class LinkedDaemon {
public:
    LinkedDaemon() : daemon(dir.path().toStdString() + "/xpc.sock") {
        XpcBridge::Options options;
        options.socketPath = dir.path() + QStringLiteral("/xpc.sock");
        options.daemonUid = ::geteuid();
        options.firstRetry = std::chrono::milliseconds(20);
        options.longestRetry = std::chrono::milliseconds(100);
        bridge = std::make_shared<XpcBridge>(options);
        bridge->registerWith(channels);
        setHostChannels(&channels);
        bridge->start();
    }
    ~LinkedDaemon() { setHostChannels(nullptr); }

    // The link is up and the daemon end accepted it.
    bool linked() {
        return waitUntil([&] { return bridge->linked(); }) && daemon.waitForConnections(1, std::chrono::seconds(10));
    }

    QTemporaryDir dir;
    FakeDaemonLink daemon;
    HostChannels channels;
    std::shared_ptr<XpcBridge> bridge;
};
