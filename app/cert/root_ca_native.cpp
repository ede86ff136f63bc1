/*
 * Asks the host side over a method channel about the root certificate's trust; `isTrusted` reduces
 * the status from `verify` to yes or no.
 */
#include "app/cert/root_ca_native.h"

#include "app/native/channel_names.h"
#include "app/native/host_channel.h"

void RootCaNative::verify(std::function<void(RootCaStatus)> done) {
    static const MethodChannel channel(channel_names::kRootCa);
    channel.invoke(QStringLiteral("verifyRootCATrust"), {}, [done = std::move(done)](MethodReply reply) {
        // A reply without a value becomes `indeterminate`, so `done` still gets an answer.
        done(reply.kind == MethodReply::Kind::Value ? rootCaStatusFromAnswer(reply.value) : RootCaStatus::indeterminate);
    });
}

void RootCaNative::isTrusted(std::function<void(bool)> done) {
    verify([done = std::move(done)](RootCaStatus status) { done(rootCaCountsAsTrusted(status)); });
}
