#pragma once
// The roots the daemon trusts for the backend: the system's, plus one extra root file when the
// environment names one (ZEPH_CA_FILE; the run script's sandbox backend uses it).

#include <openssl/x509.h>

#include <memory>
#include <string>

namespace tlsTrust {

struct StoreDeleter {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;

// The path in ZEPH_CA_FILE; empty when unset, or (with an error line) when the file or a folder
// above it is not root-owned or is writable by group or others.
std::string extraRootFromEnvironment();

// A store holding the system's roots and the certificates of `extraRootPath`; empty when either
// cannot be loaded (the caller then keeps the system's roots alone).
StorePtr systemRootsAnd(const std::string& extraRootPath);

}  // namespace tlsTrust
