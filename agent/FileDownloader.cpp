/*
 * Fetches a URL into memory and replaces the target file only after the checks have passed. The
 * public download calls differ just in the checks they hand to fetch, which goes in a fixed order:
 * address and scheme, transfer, HTTP status, MD5, the caller's check, then the write through
 * fileReplace. A failure at one step returns false and skips the rest, so the target is not
 * touched before the last step.
 */
#include "FileDownloader.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "CrptoCpp.h"
#include "FileReplace.h"
#include "coreUtility/LogExcerpt.h"
#include "log.h"

namespace {

bool curlReady() {
    // The initialiser runs once even when threads race here, and a failure is remembered: later
    // calls give false too.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

std::string lowerCase(std::string text) {
    // tolower is undefined for negative values other than EOF, so the bytes go in as unsigned
    // char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

// Scheme and host as libcurl itself will read them; false for a URL it cannot parse.
bool splitUrl(const std::string& url, UrlParts& parts) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    // With flags 0 libcurl assumes no scheme, so an address without one fails here.
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    auto part = [&](CURLUPart which, std::string& out) {
        char* text = nullptr;
        if (curl_url_get(handle.get(), which, &text, 0) != CURLUE_OK || text == nullptr) return false;
        out = text;
        curl_free(text);
        return true;
    };
    return part(CURLUPART_SCHEME, parts.scheme) && part(CURLUPART_HOST, parts.host);
}

// libcurl's write callback: appends the bytes to the std::string that `body` points to.
size_t appendToBody(void* data, size_t size, size_t count, void* body) {
    // libcurl takes a return value other than the size it delivered as a write error and ends the
    // transfer.
    static_cast<std::string*>(body)->append(static_cast<const char*>(data), size * count);
    return size * count;
}

// Aborts a transfer that has gone past the size cap even when no length was announced.
int capProgress(void* limit, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
    // A non-zero return makes the transfer fail. With a limit of 100, exactly 100 bytes pass and
    // 101 abort.
    return downloaded > *static_cast<const curl_off_t*>(limit) ? 1 : 0;
}

// Called once libcurl has loaded the system's roots into the TLS context.
CURLcode addExtraRoots(CURL*, void* sslContext, void* path) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    // The file's roots join those already in the store. A file that cannot be loaded fails the
    // transfer instead of letting it go on without them.
    return X509_STORE_load_file(store, static_cast<const std::string*>(path)->c_str()) == 1 ? CURLE_OK
                                                                                         : CURLE_SSL_CACERT_BADFILE;
}

struct CurlLists {
    curl_slist* headers = nullptr;
    curl_slist* connectTo = nullptr;
    ~CurlLists() {
        curl_slist_free_all(headers);
        curl_slist_free_all(connectTo);
    }
};

}  // namespace

FileDownloader::FileDownloader(const std::string& token, const std::string& cookie)
    : FileDownloader(token, cookie, FileDownloadOptions{}) {}

FileDownloader::FileDownloader(const std::string& token, const std::string& cookie, FileDownloadOptions options)
    : token(token), cookie(cookie), options(std::move(options)) {}

bool FileDownloader::download(const std::string& url, const std::string& path) { return fetch(url, path, nullptr, {}); }

bool FileDownloader::download(const std::string& url, const std::string& path, const std::string& expectedMd5) {
    return fetch(url, path, &expectedMd5, {});
}

bool FileDownloader::download(const std::string& url, const std::string& path, const std::string& expectedMd5,
                              const BodyCheck& check) {
    return fetch(url, path, &expectedMd5, check);
}

bool FileDownloader::fetch(const std::string& url, const std::string& path, const std::string* expectedMd5,
                           const BodyCheck& check) {
    UrlParts parts;
    if (!splitUrl(url, parts)) {
        LOG_ERROR(LOGGER, "Download refused: the address cannot be parsed: [{}]", coreUtility::logExcerpt(url));
        return false;
    }
    if (lowerCase(parts.scheme) != "https") {
        LOG_ERROR(LOGGER, "Download refused: only https addresses are fetched: [{}]", coreUtility::logExcerpt(url));
        return false;
    }
    // The whole host name must match apart from letter case; the port plays no part. With an empty
    // trustedHost, as the two-argument constructor leaves it, neither token nor cookie is sent.
    const bool sendCredentials = !options.trustedHost.empty() && lowerCase(parts.host) == lowerCase(options.trustedHost);
    if (!sendCredentials) LOG_INFO(LOGGER, "Downloading from [{}] without session credentials (not the backend's host)",
                                    coreUtility::logExcerpt(parts.host));

    if (!curlReady()) return false;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return false;

    std::string body;
    // capProgress reads this variable through a pointer, so it must live until the transfer ends.
    const curl_off_t limit = static_cast<curl_off_t>(options.maxBytes);
    CurlLists lists;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &appendToBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in a process with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count() * 1000));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedLimit);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.lowSpeedTime.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout.count() * 1000));
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, limit);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &capProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &limit);
    // libcurl calls the progress function only when this is 0.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    if (!options.caCertPath.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, options.caCertPath.c_str());
        // Drops a built-in certificate folder, so that only the roots in the given file count.
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    } else if (!options.extraCaCertPath.empty()) {
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &addExtraRoots);
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &options.extraCaCertPath);
    }
    for (const auto& [host, address] : options.hostAddresses) {
        // An entry reads host:port:address:port. The empty ports match any port and keep the URL's
        // own, so host h and address a give h::a:. The certificate is still checked against the
        // URL's host.
        lists.connectTo = curl_slist_append(lists.connectTo, (host + "::" + address + ":").c_str());
    }
    if (lists.connectTo != nullptr) curl_easy_setopt(handle, CURLOPT_CONNECT_TO, lists.connectTo);
    if (sendCredentials) {
        lists.headers = curl_slist_append(lists.headers, ("Authorization: Bearer " + token).c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, lists.headers);
        if (!cookie.empty()) curl_easy_setopt(handle, CURLOPT_COOKIE, cookie.c_str());
    }

    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // The status has to be read before the handle goes, and the handle goes before the lists it
    // points to. Plain scope exit would free the lists first, as they are declared later.
    curl.reset();

    if (result != CURLE_OK) {
        LOG_ERROR(LOGGER, "Download of [{}] failed: {}", coreUtility::logExcerpt(url), curl_easy_strerror(result));
        return false;
    }
    // libcurl does not follow redirects unless told to, so a 302 ends here as a failure.
    if (status < 200 || status > 299) {
        LOG_ERROR(LOGGER, "Download of [{}] failed: HTTP status {}", coreUtility::logExcerpt(url), status);
        return false;
    }
    // The pointer decides, not the text: an empty expected value is still compared and does not
    // skip the check.
    if (expectedMd5 != nullptr) {
        const std::string actual = CrptoCpp::getContentMd5(body);  // lower case already
        if (actual != lowerCase(*expectedMd5)) {
            LOG_ERROR(LOGGER, "Download of [{}] discarded: MD5 [{}] differs from the manifest's [{}]",
                      coreUtility::logExcerpt(url), actual, coreUtility::logExcerpt(*expectedMd5));
            return false;
        }
    }
    std::string error;
    // Comes after the MD5 comparison, so when one was asked for, the caller's check sees only a
    // body that matched.
    if (check && !check(body, error)) {
        LOG_ERROR(LOGGER, "Download of [{}] discarded: {}", coreUtility::logExcerpt(url), error);
        return false;
    }
    if (!fileReplace::replaceFileContent(path, body, error)) {
        LOG_ERROR(LOGGER, "Download of [{}] could not be written to [{}]: {}", coreUtility::logExcerpt(url), path, error);
        return false;
    }
    return true;
}
