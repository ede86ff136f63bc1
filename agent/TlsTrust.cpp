#include "TlsTrust.h"

#include <cstdlib>

namespace tlsTrust {

std::string extraRootFromEnvironment() {
    const char* path = std::getenv("ZEPH_CA_FILE");
    return path ? path : "";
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
