#pragma once
// The loggers are process-wide (spdlog registry, one logging queue), so every test starts from
// none: on tear-down the queue is drained, the six handles are emptied and the registry is
// cleared. The queue itself stays, as it does in the daemon.

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "log.h"
#include "platform/oslog/OsLog.h"

namespace zeph::testing {

class LoggerFixture : public ::testing::Test {
protected:
    void TearDown() override { resetLoggers(); }

    static void resetLoggers() {
        flushAllLoggers();
        for (auto* handle : {&LOGGER, &LOGGER_DC, &LOGGER_AC, &LOGGER_DLP, &LOGGER_SP, &EVENTS_LOGGER}) handle->reset();
        spdlog::drop_all();
    }

    std::vector<std::string> linesOf(std::string_view fixedPath) const {
        std::istringstream text(root.readFile(fixedPath));
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }

    TempRoot root;
    zeph::platform::oslog::OsLogCapture osLog;
};

}  // namespace zeph::testing
