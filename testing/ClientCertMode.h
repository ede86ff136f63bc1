#pragma once
// How a loopback server of the rig asks for client certificates.

namespace zeph::testing {

enum class ClientCertMode {
    None,      // no client certificate asked for
    Optional,  // asked for; one presented must chain to the client CA
    Required,  // a certificate chaining to the client CA is needed to connect
};

}  // namespace zeph::testing
