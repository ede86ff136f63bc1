#pragma once
// A daemon root signed in to a backend stand-in: the backend's address, a session token the
// daemon may read alone, and the stand-in's root certificate for ZEPH_CA_FILE.

#include <sys/stat.h>

#include <string>

#include "SampleBackend.h"
#include "TempRoot.h"
#include "paths/ZephPaths.h"

namespace zeph_process_test {

// Returns the file of the backend's root certificate.
inline std::string signIn(zeph::testing::TempRoot& root, zeph::testing::SampleBackend& backend, const std::string& token,
                          const std::string& cookies) {
    root.writeFile(zeph::paths::kServerConfigJson, backend.serverConfigJson());
    root.writeFile(zeph::paths::kTokenJson, R"({"at":")" + token + R"(","cookies":")" + cookies +
                                                R"(","username":"sample.user@example.test"})");
    ::chmod(root.at(zeph::paths::kTokenJson).c_str(), 0600);
    return root.writeFile("/backend-root-ca.pem", backend.server().rootCaPem());
}

}  // namespace zeph_process_test
