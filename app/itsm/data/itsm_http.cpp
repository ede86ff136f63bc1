#include "app/itsm/data/itsm_http.h"

#include "app/itsm/step_chain.h"

void ItsmHttpCancel::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    if (auto abort = std::exchange(abort_, {})) abort();
}

void ItsmHttpCancel::_hold(std::function<void()> abort) { abort_ = std::move(abort); }

struct ItsmHttpClient::Impl {
    bool closed = false;
};

ItsmHttpClient::ItsmHttpClient(const ItsmEndpoint&, ItsmSessionHolder&, ItsmSwitch&, RemovalHandler, Setup)
    : impl_(std::make_shared<Impl>()) {}

ItsmHttpClient::~ItsmHttpClient() = default;

QFuture<ItsmHttpResponse> ItsmHttpClient::send(const QString&, const QString&, Options) {
    return completedFuture([]() -> ItsmHttpResponse {
        throw ItsmHttpException(ItsmHttpFailure::network, QStringLiteral("not built yet"));
    });
}

void ItsmHttpClient::close() { impl_->closed = true; }
bool ItsmHttpClient::closed() const { return impl_->closed; }

std::optional<std::chrono::seconds> ItsmHttpClient::parseRetryAfter(const std::optional<QString>&, const QDateTime&) {
    return std::nullopt;
}

bool isItsmOffAnswer(const jsonRead::Json& body) {
    const auto* map = jsonRead::readMap(body);
    return map != nullptr && map->contains("code") && jsonRead::readInt((*map)["code"]) == 336;
}

bool isItsmRemovedAnswer(const jsonRead::Json& body) {
    const auto* map = jsonRead::readMap(body);
    return map != nullptr && map->contains("error_code") && jsonRead::readInt((*map)["error_code"]) == 143;
}
