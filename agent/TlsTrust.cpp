#include "TlsTrust.h"

#include <cstdlib>

#include "UnixSocket/TrustedPath.h"
#include "log.h"

namespace tlsTrust {

std::string extraRootFromEnvironment() {
    const char* path = std::getenv("ZEPH_CA_FILE");
    if (!path || !*path) return {};
    // A root the daemon trusts for its backend must be one only root could have placed.
    const trustedpath::Verdict verdict = trustedpath::checkAbsoluteFile(path);
    if (!verdict.trusted) {
        LOG_ERROR(LOGGER, "ZEPH_CA_FILE [{}] ignored: {}", path, verdict.reason);
        return {};
    }
    return path;
}

StorePtr systemRootsAnd(const std::string& extraRootPath) {
    StorePtr store(X509_STORE_new());
    if (!store || X509_STORE_set_default_paths(store.get()) != 1 ||
        X509_STORE_load_file(store.get(), extraRootPath.c_str()) != 1) {
        return {};
    }
    return store;
}

}  // namespace tlsTrust
