// The generated stub against a test EventLogService on a loopback port over TLS (server
// certificate of the test PKI, checked by the client for backend.test): one batch of converted
// records, and one control-stream exchange of greeting, keep-alive, directive and acknowledgement.

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FilledRecords.h"
#include "RecordEquality.h"
#include "TestPki.h"
#include "proto/ChannelWire.h"
#include "proto/EventWire.h"
#include "proto/gen/event_log.grpc.pb.h"

namespace {

namespace wire = varn::edr::events::v1;
using zeph::testing::TestPki;

// Bounds each client call. If one side waits for a message the other doesn't send, the call ends
// with an error after this time instead of hanging the test run.
constexpr auto kCallDeadline = std::chrono::seconds(20);
// Sent in the ping and expected back in the pong, so the value has to make the full round trip
// through the client.
constexpr std::int64_t kPingTime = 1700000000777;

// Records what the agent sends; on the stream it pings once, then sends one directive.
class RecordingEventService final : public wire::EventLogService::Service {
public:
    explicit RecordingEventService(wire::EventResponse directive) : directive_(std::move(directive)) {}

    // gRPC runs this on one of its own threads while the test thread may read the list, hence the
    // lock. The batch is copied because the request belongs to the call and is gone once it ends.
    grpc::Status SendBatch(grpc::ServerContext*, const wire::EventBatch* batch, wire::EventAck* reply) override {
        std::lock_guard lock(mutex_);
        batches_.push_back(*batch);
        reply->set_ok(true);
        reply->set_received(static_cast<std::uint64_t>(batch->events_size()));
        return grpc::Status::OK;
    }

    // Runs a fixed script: read, ping, read, directive, read, then drain. It records messages
    // without checking their kind, which is left to the test, so a pong sent in place of the
    // greeting would show up there. A read or write that fails ends the call with ABORTED and a
    // text naming the step, which the client gets from Finish.
    grpc::Status Channel(grpc::ServerContext*,
                         grpc::ServerReaderWriter<wire::ServerMessage, wire::AgentMessage>* stream) override {
        wire::AgentMessage incoming;
        if (!stream->Read(&incoming)) return {grpc::StatusCode::ABORTED, "no greeting"};
        record(incoming);
        wire::ServerMessage ping;
        ping.mutable_ping()->set_sent_at_ms(kPingTime);
        if (!stream->Write(ping)) return {grpc::StatusCode::ABORTED, "ping not written"};
        if (!stream->Read(&incoming)) return {grpc::StatusCode::ABORTED, "no pong"};
        record(incoming);
        wire::ServerMessage command;
        *command.mutable_cmd() = directive_;
        if (!stream->Write(command)) return {grpc::StatusCode::ABORTED, "directive not written"};
        if (!stream->Read(&incoming)) return {grpc::StatusCode::ABORTED, "no ack"};
        record(incoming);
        while (stream->Read(&incoming)) record(incoming);  // until the agent ends its side
        // Reached once the client has ended its writing side. A client that waits for the end of
        // the stream without calling WritesDone first would block until its deadline.
        return grpc::Status::OK;
    }

    // Returns a copy made under the lock, so the caller can walk it without holding the mutex.
    std::vector<wire::EventBatch> batches() const {
        std::lock_guard lock(mutex_);
        return batches_;
    }
    std::vector<wire::AgentMessage> streamMessages() const {
        std::lock_guard lock(mutex_);
        return streamMessages_;
    }

private:
    // The lock is held just for the append. Holding it across the stream's blocking reads would
    // stall the accessors for as long as the client stays silent.
    void record(const wire::AgentMessage& message) {
        std::lock_guard lock(mutex_);
        streamMessages_.push_back(message);
    }

    // Const after construction, so the handler can read it without the mutex.
    const wire::EventResponse directive_;
    // Mutable because the const accessors have to lock it.
    mutable std::mutex mutex_;
    std::vector<wire::EventBatch> batches_;
    std::vector<wire::AgentMessage> streamMessages_;
};

class EventChannelLoopback : public ::testing::Test {
protected:
    // The order matters: the directive is complete before the service copies it, and the server is
    // running before the client needs its port. A failed ASSERT here keeps the test body from
    // running, but TearDown still follows.
    void SetUp() override {
        directive_.set_command(static_cast<wire::ResponseCommand>(4));  // a command the agent does not know
        directive_.set_action_id("act-77");
        directive_.set_target_kind("pid");
        directive_.set_target_ref("4242");
        Edr::toProto(edrtest::filledNetworkEvent(), *directive_.mutable_event());
        service_ = std::make_unique<RecordingEventService>(directive_);

        const TestPki& pki = TestPki::shared();
        grpc::SslServerCredentialsOptions serverTls;
        // The pair takes the private key first and the certificate second.
        serverTls.pem_key_cert_pairs.push_back({pki.serverCert().keyPem, pki.serverCert().certPem});
        grpc::ServerBuilder builder;
        // Port 0 lets the system pick a free one, so parallel runs don't collide. The chosen
        // number is written to port_ by BuildAndStart, and until then port_ is still 0.
        builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(serverTls), &port_);
        // The builder keeps a bare pointer; service_ remains the owner and has to outlive the
        // server.
        builder.RegisterService(service_.get());
        server_ = builder.BuildAndStart();
        ASSERT_NE(server_, nullptr);
        ASSERT_GT(port_, 0);

        grpc::SslCredentialsOptions clientTls;
        // Replaces the default roots, so the connection depends on this root having signed the
        // server's certificate.
        clientTls.pem_root_certs = pki.serverRoot().certPem();
        grpc::ChannelArguments arguments;
        // The client dials an IP address, while the certificate is checked against a host name.
        // Without the override the handshake would compare the name with 127.0.0.1.
        arguments.SetSslTargetNameOverride(std::string(zeph::testing::kBackendHost));
        auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port_),
                                                 grpc::SslCredentials(clientTls), arguments);
        stub_ = wire::EventLogService::NewStub(channel);
    }

    void TearDown() override {
        // server_ is null when SetUp failed before the server started. Calls still open after five
        // seconds are cancelled, so an unfinished stream can't hold up the shutdown for longer.
        if (server_) server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
    }

    // The deadline is an absolute time taken now and has to be set before the context is given to
    // a call.
    static void boundCall(grpc::ClientContext& context) {
        context.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
    }

    wire::EventResponse directive_;
    // Declared before server_ because members are destroyed in reverse order: the server goes
    // first, while the service it points to still exists.
    std::unique_ptr<RecordingEventService> service_;
    std::unique_ptr<grpc::Server> server_;
    int port_ = 0;
    std::unique_ptr<wire::EventLogService::Stub> stub_;
};

// Each record is converted to the wire, sent, and converted back from what the service stored.
// Equality therefore needs both conversions to lose nothing for the filled records, and the batch
// to keep its order.
TEST_F(EventChannelLoopback, SendBatchDeliversConvertedRecordsInOrder) {
    const std::vector<Edr::Event> records = edrtest::filledEventOfEachKind();
    wire::EventBatch batch;
    for (const Edr::Event& record : records) Edr::toProto(record, *batch.add_events());

    grpc::ClientContext context;
    boundCall(context);
    wire::EventAck ack;
    const grpc::Status status = stub_->SendBatch(&context, batch, &ack);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_TRUE(ack.ok());
    EXPECT_EQ(ack.received(), records.size());

    // SendBatch has returned by now, and the service records the batch before it replies, so this
    // snapshot is complete.
    const auto received = service_->batches();
    ASSERT_EQ(received.size(), 1u);
    ASSERT_EQ(received[0].events_size(), static_cast<int>(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_TRUE(Edr::toEdr(received[0].events(static_cast<int>(i))) == records[i]) << "event " << i;
    }
}

// The client mirrors the service's script step by step. Each side waits for the other's message,
// so a write left out or moved behind the matching read would stall both until the deadline.
TEST_F(EventChannelLoopback, ChannelGreetsAnswersThePingAndAcknowledgesTheDirective) {
    grpc::ClientContext context;
    boundCall(context);
    auto stream = stub_->Channel(&context);

    // Filled by position, so the order of the members in Hello matters; the 0 is the last seen
    // cursor.
    Edr::Hello hello{"agent", "endpoint", "org", "501", "host", 0, "linux-zeph/0.1", {"kill"}};
    wire::AgentMessage greeting;
    Edr::toProto(hello, *greeting.mutable_hello());
    ASSERT_TRUE(stream->Write(greeting));

    wire::ServerMessage incoming;
    ASSERT_TRUE(stream->Read(&incoming));
    ASSERT_EQ(incoming.msg_case(), wire::ServerMessage::kPing);
    wire::AgentMessage pong;
    // The pong returns the time from the ping itself, not one of its own.
    pong.mutable_pong()->set_sent_at_ms(incoming.ping().sent_at_ms());
    ASSERT_TRUE(stream->Write(pong));

    ASSERT_TRUE(stream->Read(&incoming));
    ASSERT_EQ(incoming.msg_case(), wire::ServerMessage::kCmd);
    const Edr::EventResponse directive = Edr::toEdr(incoming.cmd());
    // The number arrives intact, and the next line makes sure it did not fall back to KILL, the
    // default command.
    EXPECT_EQ(static_cast<int>(directive.command), 4);
    EXPECT_NE(directive.command, Edr::Command::KILL);
    EXPECT_EQ(directive.action_id, "act-77");
    EXPECT_EQ(directive.target_ref, "4242");
    EXPECT_TRUE(directive.event == edrtest::filledNetworkEvent());

    wire::AgentMessage ack;
    // Status 3 is the number of UNSUPPORTED on the wire, as the check on the recorded
    // acknowledgement confirms.
    Edr::toProto(Edr::Ack{directive.action_id, 3, "unknown command", 1700000000888}, *ack.mutable_ack());
    ASSERT_TRUE(stream->Write(ack));
    // Ends the client's side, which lets the service leave its drain loop and return. The next
    // read then gives false because the stream is over, and Finish can report the final status.
    ASSERT_TRUE(stream->WritesDone());
    EXPECT_FALSE(stream->Read(&incoming));
    const grpc::Status status = stream->Finish();
    ASSERT_TRUE(status.ok()) << status.error_message();

    // Read after Finish, when the handler has returned and recorded everything. Exactly three
    // messages are expected, in the order they were written.
    const auto received = service_->streamMessages();
    ASSERT_EQ(received.size(), 3u);
    ASSERT_EQ(received[0].msg_case(), wire::AgentMessage::kHello);
    EXPECT_EQ(received[0].hello().agent_uid(), "agent");
    EXPECT_EQ(received[0].hello().capabilities(0), "kill");
    ASSERT_EQ(received[1].msg_case(), wire::AgentMessage::kPong);
    EXPECT_EQ(received[1].pong().sent_at_ms(), kPingTime);
    ASSERT_EQ(received[2].msg_case(), wire::AgentMessage::kAck);
    EXPECT_EQ(received[2].ack().action_id(), "act-77");
    EXPECT_EQ(received[2].ack().status(), wire::Ack::UNSUPPORTED);
    EXPECT_EQ(received[2].ack().error(), "unknown command");
}

}  // namespace
