/*
 * Posts events as JSON from one worker thread. The factory at the end sets up the curl handles,
 * lists and certificates and returns null when one of them cannot be made, so the transport starts
 * with a complete set. Callers put events in a bounded queue; the worker takes them one at a time,
 * serialises them and drives the transfer, while a flush waits for an empty queue with nothing in
 * flight. One mutex guards the queue and the two flags; wake_ signals the worker and idle_ signals
 * those who flush.
 */
#include "varn/HttpTransport.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "varn/EventJson.h"
#include "varn/ExtraRoots.h"

namespace varn {
namespace {

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using MultiHandle = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

bool curlReady() {
    // The static is initialised once, even when threads race here, and later calls return that
    // first result.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// Reporting the full size as consumed keeps the transfer going; any smaller number would make
// libcurl fail it with a write error.
std::size_t discardBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Once the worker runs, it alone uses the curl handles, without a lock. The exception is
// curl_multi_wakeup, which libcurl allows from another thread.
class HttpTransport final : public Transport {
public:
    HttpTransport(HttpTransportSettings settings, Diagnostics diagnostics, EasyHandle easy, MultiHandle multi,
                  HeaderList headers, HeaderList resolve, std::vector<X509Handle> extraRoots)
        : settings_(std::move(settings)),
          diagnostics_(diagnostics),
          easy_(std::move(easy)),
          multi_(std::move(multi)),
          headers_(std::move(headers)),
          resolve_(std::move(resolve)),
          extraRoots_(std::move(extraRoots)) {
        CURL* handle = easy_.get();
        curl_easy_setopt(handle, CURLOPT_URL, settings_.url.c_str());
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // libcurl does not copy this list, nor the resolve list below, so both are kept as
        // members.
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers_.get());
        // Keeps libcurl from using signals for timeouts, which is unsuitable in a process with
        // several threads.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connectTimeout.count()));
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.requestTimeout.count()));
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discardBody);
        if (resolve_) curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve_.get());
        trustExtraRoots(handle, extraRoots_);
        // Started last, because the worker may use the members and the configured handle at once.
        worker_ = std::thread([this] { run(); });
    }

    ~HttpTransport() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // The worker may be waiting in either of two places: the notify above ends its wait for
        // events, this call ends its poll on a running request. A wakeup that comes just before
        // the poll still makes that poll return at once.
        curl_multi_wakeup(multi_.get());
        // The members must not be destroyed before the worker has left them.
        worker_.join();
    }

    void send(Event event) override {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (queue_.size() < settings_.queueCapacity) {
                queue_.push_back(std::move(event));
                wake_.notify_one();
                return;
            }
        }
        // Reached after the lock is released, so the logger does not run while the queue is held.
        diagnostics_(Level::Warning, "event queue full (%zu): event dropped", settings_.queueCapacity);
    }

    bool flush(std::chrono::milliseconds limit) override {
        std::unique_lock lock(mutex_);
        // Stopping also ends the wait, so the state is tested again below: a flush cut short with
        // events still queued returns false.
        idle_.wait_for(lock, limit, [this] { return stopping_ || (queue_.empty() && !inFlight_); });
        return queue_.empty() && !inFlight_;
    }

private:
    void run() {
        for (;;) {
            Event event;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_) break;
                event = std::move(queue_.front());
                queue_.pop_front();
                // Set under the same lock as the pop; otherwise a flush could see an empty queue
                // and report success before this event is sent.
                inFlight_ = true;
            }
            // An exception leaving the thread function would terminate the process, so a failed
            // event is reported and the loop goes on.
            try {
                deliver(event);
            } catch (const std::exception& e) {
                diagnostics_(Level::Error, "sending event failed: %s", e.what());
            }
            {
                std::lock_guard lock(mutex_);
                inFlight_ = false;
            }
            idle_.notify_all();
        }
        idle_.notify_all();
    }

    bool isStopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    void deliver(const Event& event) {
        const std::string body = eventToJson(event);
        CURL* easy = easy_.get();
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // libcurl keeps the pointer without copying, so body has to live until the handle is
        // removed from the multi handle.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());

        // The multi interface lets the destructor interrupt a request that hangs.
        curl_multi_add_handle(multi_.get(), easy);
        int running = 1;
        while (running > 0 && !isStopping()) {
            if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) break;
            // Sleeps until there is network activity, a wakeup or one second has passed, then the
            // loop checks for stopping again.
            if (running > 0) curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
        }
        // Stands when no completion message arrives, for instance after curl_multi_perform itself
        // failed.
        CURLcode result = CURLE_ABORTED_BY_CALLBACK;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
            if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        // The easy handle is reused for the next event, and it must be detached before it can be
        // added again.
        curl_multi_remove_handle(multi_.get(), easy);

        if (isStopping()) return;  // abandoned on purpose; at exit the logger may be gone already
        if (result != CURLE_OK) {
            diagnostics_(Level::Warning, "sending event %s failed: %s", event.eventId.c_str(), curl_easy_strerror(result));
            return;
        }
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // Redirects are not followed, so a 302 counts as not accepted, just like a 500. The event
        // is not queued again.
        if (status < 200 || status > 299) {
            diagnostics_(Level::Warning, "event %s not accepted (HTTP %ld)", event.eventId.c_str(), status);
        }
    }

    const HttpTransportSettings settings_;
    const Diagnostics diagnostics_;
    EasyHandle easy_;
    MultiHandle multi_;
    HeaderList headers_;
    HeaderList resolve_;
    const std::vector<X509Handle> extraRoots_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Event> queue_;
    bool inFlight_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace

std::unique_ptr<Transport> makeHttpTransport(HttpTransportSettings settings, Diagnostics diagnostics) {
    if (!curlReady()) return nullptr;
    EasyHandle easy(curl_easy_init(), &curl_easy_cleanup);
    MultiHandle multi(curl_multi_init(), &curl_multi_cleanup);
    if (!easy || !multi) return nullptr;
    curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
    if (list != nullptr && !settings.publicKey.empty()) {
        curl_slist* longer = curl_slist_append(list, ("X-Varn-Key: " + settings.publicKey).c_str());
        // A failed append returns null and leaves the old list alive, so it has to be freed here.
        if (longer == nullptr) {
            curl_slist_free_all(list);
            list = nullptr;
        }
    }
    if (list == nullptr) return nullptr;
    HeaderList headers(list, &curl_slist_free_all);

    HeaderList resolve(nullptr, &curl_slist_free_all);
    for (const std::string& entry : settings.resolve) {
        curl_slist* longer = curl_slist_append(resolve.get(), entry.c_str());
        if (longer == nullptr) return nullptr;
        // The longer list contains the old nodes. Without the release, reset would free them while
        // they are still part of the new list.
        resolve.release();
        resolve.reset(longer);
    }
    std::vector<X509Handle> extraRoots;
    if (!settings.extraRootPem.empty()) {
        extraRoots = readCertificates(settings.extraRootPem);
        // A bundle that was given but yields no certificate is an error, rather than a silent
        // return to the system's roots alone.
        if (extraRoots.empty()) return nullptr;
    }
    return std::make_unique<HttpTransport>(std::move(settings), diagnostics, std::move(easy), std::move(multi),
                                           std::move(headers), std::move(resolve), std::move(extraRoots));
}

}  // namespace varn
