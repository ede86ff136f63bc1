#pragma once
// Downloads one file over https with libcurl and puts it in place whole or not at all.
//
// The session's bearer token and cookie go only to the backend's own host; a file listed
// elsewhere is fetched without them. Only https addresses are fetched. A download needs a 2xx
// status (and, when given, the expected MD5) before it replaces the target, so a failed or
// wrong transfer leaves the old file byte for byte as it was.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

struct FileDownloadOptions {
    // The backend's host name: the only host that gets the token and the cookie.
    std::string trustedHost;
    // Roots that verify the server's certificate; empty: the system's.
    std::string caCertPath;
    // Roots trusted beside the system's when `caCertPath` is empty.
    std::string extraCaCertPath;
    // Host name to address, used in place of name resolution (the port stays the URL's).
    std::map<std::string, std::string> hostAddresses;

    // A stalled or endless transfer must not hold the configuration loop.
    std::size_t maxBytes = 64u * 1024u * 1024u;
    std::chrono::seconds connectTimeout{30};
    std::chrono::seconds lowSpeedTime{30};  // below lowSpeedLimit bytes/s for this long: abort
    long lowSpeedLimit = 1;
    std::chrono::seconds totalTimeout{600};
};

class FileDownloader {
public:
    // Whether a fetched body may be put in place; `why` says why not (for the log, never the
    // body itself).
    using BodyCheck = std::function<bool(std::string_view body, std::string& why)>;

    FileDownloader(const std::string& token, const std::string& cookie);
    FileDownloader(const std::string& token, const std::string& cookie, FileDownloadOptions options);

    // True only when the transfer succeeded with a 2xx status and the whole body now stands at
    // `path`.
    bool download(const std::string& url, const std::string& path);
    // The same, and the body's MD5 must equal `expectedMd5` (hexadecimal, any letter case);
    // otherwise the body is discarded.
    bool download(const std::string& url, const std::string& path, const std::string& expectedMd5);
    // The same, and the body must also pass `check`.
    bool download(const std::string& url, const std::string& path, const std::string& expectedMd5, const BodyCheck& check);

private:
    bool fetch(const std::string& url, const std::string& path, const std::string* expectedMd5, const BodyCheck& check);

    std::string token;
    std::string cookie;
    FileDownloadOptions options;
};
