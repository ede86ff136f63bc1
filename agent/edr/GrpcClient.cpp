#include "edr/GrpcClient.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "TlsTrust.h"
#include "log.h"
#include "platform/io/FileDescriptor.h"
#include "proto/ChannelWire.h"
#include "proto/EventWire.h"
#include "proto/gen/event_log.grpc.pb.h"

namespace wire = varn::edr::events::v1;

namespace {

// A lock with a bounded wait for it. Built on a mutex and a condition variable rather than
// std::timed_mutex, whose timed lock the thread sanitizer cannot follow.
class WriteGate {
public:
    void lock() {
        std::unique_lock guard(mutex_);
        freed_.wait(guard, [this] { return !held_; });
        held_ = true;
    }
    template <typename Rep, typename Period>
    bool try_lock_for(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock guard(mutex_);
        if (!freed_.wait_for(guard, limit, [this] { return !held_; })) return false;
        held_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard guard(mutex_);
            held_ = false;
        }
        freed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    bool held_ = false;
};

}  // namespace

namespace {

constexpr int kMessageLimit = 16 * 1024 * 1024;
constexpr auto kConnectWait = std::chrono::seconds(5);

using Stream = grpc::ClientReaderWriter<wire::AgentMessage, wire::ServerMessage>;

std::string statusText(const grpc::Status& status) {
    return "code=" + std::to_string(static_cast<int>(status.error_code())) + " msg=" + status.error_message();
}

// The TLS library's default roots as PEM text; empty when they cannot be read.
std::string defaultRootsPem() {
    const char* fromEnvironment = std::getenv(X509_get_default_cert_file_env());
    const std::string path = fromEnvironment && *fromEnvironment ? fromEnvironment : X509_get_default_cert_file();
    std::string pem;
    std::string ignored;
    if (!readPemFile(path, pem, ignored)) return {};
    return pem;
}

// `caRoots` (empty: the default roots) plus the extra root the environment names, under the
// daemon's trust rule for it. An extra root that cannot be read leaves the roots as they were.
std::string withExtraRoot(std::string caRoots) {
    const std::string extraPath = tlsTrust::extraRootFromEnvironment();
    if (extraPath.empty()) return caRoots;
    std::string extra;
    std::string ignored;
    if (!readPemFile(extraPath, extra, ignored)) return caRoots;
    if (caRoots.empty()) {
        caRoots = defaultRootsPem();
        if (caRoots.empty()) return {};
    }
    if (caRoots.back() != '\n') caRoots += '\n';
    return caRoots + extra;
}

grpc::ChannelArguments channelArguments(const GrpcClient::Keepalive& keepalive) {
    grpc::ChannelArguments arguments;
    arguments.SetMaxReceiveMessageSize(kMessageLimit);
    arguments.SetMaxSendMessageSize(kMessageLimit);
    arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, static_cast<int>(keepalive.interval.count()));
    arguments.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, static_cast<int>(keepalive.timeout.count()));
    arguments.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    arguments.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
    return arguments;
}

// Cancels a stream whose write the peer has not taken in time: a peer that stops reading fills
// the flow-control window, after which a write would wait for ever. One idle thread per stream.
class WriteWatch {
public:
    explicit WriteWatch(grpc::ClientContext& context) : context_(context), thread_([this] { run(); }) {}
    ~WriteWatch() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;

    // Runs one write under the deadline; false when it failed or was cut off.
    template <typename WriteOp>
    bool within(std::chrono::milliseconds limit, WriteOp write) {
        {
            std::lock_guard lock(mutex_);
            due_ = std::chrono::steady_clock::now() + limit;
        }
        wake_.notify_all();
        const bool written = write();
        std::lock_guard lock(mutex_);
        due_.reset();
        return written;
    }

    bool fired() const {
        std::lock_guard lock(mutex_);
        return fired_;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!ended_) {
            if (!due_) {
                wake_.wait(lock);
                continue;
            }
            const auto due = *due_;
            wake_.wait_until(lock, due);
            if (due_ && *due_ == due && std::chrono::steady_clock::now() >= due) {
                due_.reset();
                fired_ = true;
                context_.TryCancel();  // never blocks: the writer returns false at once
            }
        }
    }

    grpc::ClientContext& context_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::chrono::steady_clock::time_point> due_;
    bool fired_ = false;
    bool ended_ = false;
    std::thread thread_;
};

}  // namespace

bool readPemFile(const std::string& path, std::string& out, std::string& err) {
    const platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        err = "cannot open certificate file: " + path;
        return false;
    }
    std::string content;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            err = "failed to read certificate file: " + path;
            return false;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    if (content.empty()) {
        err = "certificate file is empty: " + path;
        return false;
    }
    out = std::move(content);
    return true;
}

struct GrpcClient::Impl {
    std::mutex channelMutex;
    std::shared_ptr<grpc::Channel> channel;
    // Shared so a call that took it keeps it (and the channel it holds) alive through an init or
    // disconnect that replaces or drops it meanwhile.
    std::shared_ptr<wire::EventLogService::Stub> stub;
    std::string target;

    // The calls a stop may cancel; held only to look at or cancel them, never across a call or
    // a write, so a close never waits on the peer.
    std::mutex cancelMutex;
    grpc::ClientContext* activeContext = nullptr;
    std::set<grpc::ClientContext*> unaryCalls;
    bool aborted = false;  // until the next init

    // The open stream and its writes, one at a time; every write is bounded by the stream's watch.
    WriteGate writeMutex;
    Stream* activeStream = nullptr;
    WriteWatch* activeWatch = nullptr;
    std::atomic<bool> streamInFlight{false};

    // Registers a call for abortCalls; false (and nothing registered) once calls are aborted.
    bool registerUnary(grpc::ClientContext* context) {
        std::lock_guard lock(cancelMutex);
        if (aborted) return false;
        unaryCalls.insert(context);
        return true;
    }
    void unregisterUnary(grpc::ClientContext* context) {
        std::lock_guard lock(cancelMutex);
        unaryCalls.erase(context);
    }

    std::shared_ptr<wire::EventLogService::Stub> currentStub() {
        std::lock_guard lock(channelMutex);
        return stub;
    }
};

GrpcClient& GrpcClient::getInstance() {
    static GrpcClient client;
    return client;
}

GrpcClient::GrpcClient() : impl(new Impl) {}

GrpcClient::~GrpcClient() {
    disconnect();
    delete impl;
}

bool GrpcClient::init(const std::string& target, std::string& err) { return init(target, GrpcTlsConfig{}, err); }

bool GrpcClient::init(const std::string& target, const GrpcTlsConfig& tls, std::string& err) {
    err.clear();
    if (target.empty()) {
        err = "empty target";
        return false;
    }
    grpc::ChannelArguments arguments = channelArguments(keepalive_);
    std::shared_ptr<grpc::ChannelCredentials> credentials;
    if (!tls.enable) {
        err = "TLS is required: the event channel is never built without TLS";
        return false;
    }
    LOG_DEBUG(LOGGER, "[GRPC] TLS enabled; reading CA={}", tls.caPath);
    grpc::SslCredentialsOptions options;
    std::string caRoots;
    if (!tls.caPath.empty() && !readPemFile(tls.caPath, caRoots, err)) return false;
    LOG_DEBUG(LOGGER, "[GRPC] CA read OK ({} bytes)", caRoots.size());
    if (tls.clientCertPath.empty() != tls.clientKeyPath.empty()) {
        err = "mTLS requires both clientCertPath and clientKeyPath";
        return false;
    }
    if (!tls.clientCertPath.empty()) {
        if (!readPemFile(tls.clientCertPath, options.pem_cert_chain, err)) return false;
        if (!readPemFile(tls.clientKeyPath, options.pem_private_key, err)) return false;
    }
    options.pem_root_certs = withExtraRoot(std::move(caRoots));
    credentials = grpc::SslCredentials(options);
    if (!tls.targetNameOverride.empty()) arguments.SetSslTargetNameOverride(tls.targetNameOverride);
    if (!credentials) {
        err = "failed to build channel credentials";
        return false;
    }

    {
        std::lock_guard cancelLock(impl->cancelMutex);
        impl->aborted = false;
    }
    std::lock_guard lock(impl->channelMutex);
    impl->stub.reset();
    impl->channel.reset();
    impl->channel = grpc::CreateCustomChannel(target, credentials, arguments);
    LOG_DEBUG(LOGGER, "[GRPC] CreateCustomChannel(target={}) gave channel {}", target,
              static_cast<const void*>(impl->channel.get()));
    if (!impl->channel) {
        err = "CreateCustomChannel returned null";
        return false;
    }
    impl->stub = wire::EventLogService::NewStub(impl->channel);
    impl->target = target;
    LOG_DEBUG(LOGGER, "[GRPC] client ready; init OK");
    return true;
}

void GrpcClient::disconnect() {
    std::lock_guard lock(impl->channelMutex);
    impl->stub.reset();
    impl->channel.reset();
    impl->target.clear();
}

bool GrpcClient::connect() {
    std::shared_ptr<grpc::Channel> channel;
    {
        std::lock_guard lock(impl->channelMutex);
        channel = impl->channel;
    }
    if (!channel) return false;
    const auto deadline = std::chrono::system_clock::now() + kConnectWait;
    for (;;) {
        const grpc_connectivity_state state = channel->GetState(true);
        if (state == GRPC_CHANNEL_READY) return true;
        if (!channel->WaitForStateChange(state, deadline)) return false;
    }
}

bool GrpcClient::sendBatch(const std::vector<Edr::Event>& events, std::string& err) {
    err.clear();
    if (events.empty()) return true;
    if (!impl->currentStub()) {
        err = "stub not initialized";
        return false;
    }
    wire::EventBatch batch;
    batch.mutable_events()->Reserve(static_cast<int>(events.size()));
    for (const Edr::Event& event : events) Edr::toProto(event, *batch.add_events());
    return sendEncodedBatch(batch, err);
}

bool GrpcClient::sendEncodedBatch(const wire::EventBatch& batch, std::string& err) {
    err.clear();
    if (batch.events_size() == 0) return true;
    const std::shared_ptr<wire::EventLogService::Stub> stub = impl->currentStub();
    if (!stub) {
        err = "stub not initialized";
        return false;
    }
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + unaryDeadline_.load());
    if (!impl->registerUnary(&context)) {
        err = "SendBatch not sent: calls were cancelled by a stop";
        return false;
    }
    wire::EventAck ack;
    const grpc::Status status = stub->SendBatch(&context, batch, &ack);
    impl->unregisterUnary(&context);
    if (!status.ok()) {
        err = "SendBatch RPC failed: " + statusText(status);
        return false;
    }
    if (!ack.ok()) {
        err = "server rejected batch: " + ack.error();
        return false;
    }
    return true;
}

bool GrpcClient::streamChannel(const ChannelHooks& hooks, std::string& err) {
    err.clear();
    if (!hooks.makeHello || !hooks.onResponse) {
        err = "streamChannel: hooks.makeHello and hooks.onResponse are required";
        return false;
    }
    const std::shared_ptr<wire::EventLogService::Stub> stub = impl->currentStub();
    if (!stub) {
        err = "streamChannel: stub not initialized";
        return false;
    }
    bool idle = false;
    if (!impl->streamInFlight.compare_exchange_strong(idle, true)) {
        err = "streamChannel: a stream is already in flight";
        return false;
    }

    auto context = std::make_unique<grpc::ClientContext>();
    std::unique_ptr<Stream> stream = stub->Channel(context.get());
    if (!stream) {
        impl->streamInFlight = false;
        err = "streamChannel: Channel() returned null stream";
        return false;
    }
    const std::chrono::milliseconds writeDeadline = writeDeadline_.load();
    auto watch = std::make_unique<WriteWatch>(*context);
    {
        std::lock_guard lock(impl->writeMutex);
        impl->activeStream = stream.get();
        impl->activeWatch = watch.get();
    }
    {
        std::lock_guard lock(impl->cancelMutex);
        impl->activeContext = context.get();
        // Under the lock closeChannel takes: a close that came before the registration is seen here.
        if (impl->aborted || (hooks.stillWanted && !hooks.stillWanted())) context->TryCancel();
    }

    // Releases the stream before ending our side, so an acknowledgement never writes after it.
    // A writer holds writeMutex for at most the write deadline (the watch cancels the stream).
    auto finish = [&]() {
        {
            std::lock_guard lock(impl->cancelMutex);
            impl->activeContext = nullptr;
        }
        {
            std::lock_guard lock(impl->writeMutex);
            impl->activeStream = nullptr;
            impl->activeWatch = nullptr;
            watch->within(writeDeadline, [&] { return stream->WritesDone(); });
        }
        const bool cutOff = watch->fired();
        watch.reset();
        const grpc::Status status = stream->Finish();
        stream.reset();
        impl->streamInFlight = false;
        return std::make_pair(status, cutOff);
    };
    const auto endText = [&](const std::pair<grpc::Status, bool>& end) {
        if (end.second) {
            return "a write was not taken by the peer within " + std::to_string(writeDeadline.count()) +
                   " ms; stream cancelled";
        }
        return statusText(end.first);
    };

    wire::AgentMessage hello;
    Edr::toProto(hooks.makeHello(), *hello.mutable_hello());
    bool helloWritten;
    {
        std::lock_guard lock(impl->writeMutex);
        helloWritten = watch->within(writeDeadline, [&] { return stream->Write(hello); });
    }
    if (!helloWritten) {
        const auto end = finish();
        err = "streamChannel: Hello Write failed, status " + endText(end);
        return false;
    }

    wire::ServerMessage incoming;
    while (stream->Read(&incoming)) {
        if (incoming.has_ping()) {
            wire::AgentMessage pong;
            pong.mutable_pong()->set_sent_at_ms(incoming.ping().sent_at_ms());
            std::lock_guard lock(impl->writeMutex);
            if (!watch->within(writeDeadline, [&] { return stream->Write(pong); })) break;
        } else if (incoming.has_cmd()) {
            try {
                hooks.onResponse(Edr::toEdr(incoming.cmd()), incoming.cmd().ByteSizeLong());
            } catch (...) {
                // One directive that cannot be handed over does not end the stream.
            }
        }
        incoming.Clear();
    }

    const auto end = finish();
    if (end.first.ok() && !end.second) return true;
    err = "streamChannel: stream ended " + endText(end);
    return false;
}

bool GrpcClient::sendAck(const Edr::Ack& ack, std::string& err) {
    err.clear();
    const std::chrono::milliseconds writeDeadline = writeDeadline_.load();
    std::unique_lock writeLock(impl->writeMutex, std::defer_lock);
    // The holder's own write is bounded by the same deadline, so this only fails on a stream
    // that is being cut off anyway.
    if (!writeLock.try_lock_for(writeDeadline * 2)) {
        err = "sendAck: the stream's previous write has not finished";
        return false;
    }
    if (impl->activeStream == nullptr) {
        err = "sendAck: no Channel stream open";
        return false;
    }
    wire::AgentMessage message;
    Edr::toProto(ack, *message.mutable_ack());
    Stream& stream = *impl->activeStream;
    if (!impl->activeWatch->within(writeDeadline, [&] { return stream.Write(message); })) {
        err = impl->activeWatch->fired()
                  ? "sendAck: not taken by the peer within " + std::to_string(writeDeadline.count()) +
                        " ms; stream cancelled"
                  : "sendAck: Write failed (stream closed)";
        return false;
    }
    return true;
}

void GrpcClient::closeChannel() {
    std::lock_guard lock(impl->cancelMutex);
    if (impl->activeContext != nullptr) impl->activeContext->TryCancel();
}

void GrpcClient::abortCalls() {
    std::lock_guard lock(impl->cancelMutex);
    impl->aborted = true;
    if (impl->activeContext != nullptr) impl->activeContext->TryCancel();
    for (grpc::ClientContext* call : impl->unaryCalls) call->TryCancel();
}
