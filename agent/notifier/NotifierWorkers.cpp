// The notifier's four worker threads and the uploads they make.

#include <iostream>

#include "coreUtility/BaseUtility.h"
#include "coreUtility/LogExcerpt.h"
#include "log.h"
#include "notifier.h"
#include "platform/signal/AlternateSignalStack.h"

using json = nlohmann::json;

namespace {

// Logged after the bare error number when sendIncident got no response, so that the number can be
// read from the log alone.
constexpr const char* kHttplibErrorLegend =
    "(0=Success,1=Unknown,2=Connection,3=BindIPAddress,4=Read,5=Write,6=ExceedRedirectCount,7=Canceled,"
    "8=SSLConnection,9=SSLLoadingCerts,10=SSLServerVerification,11=UnsupportedMultipartBoundaryChars,12=Compression,"
    "13=ConnectionTimeout)";
constexpr const char* kNoResponse = "No Response recieved from server";
// Bounds one pass of resendStoredRecoveryKeys, so the queue is looked at for new keys between
// batches.
constexpr std::uint32_t kRecoveryKeysPerResend = 50;

// A reply that echoed the key must not carry it into a log line or standard output.
std::string withoutKey(std::string text, const std::string& key) {
    // Works on its own copy of the text, so the caller's reply body stays as the server sent it.
    BaseUtility::ReplaceStringInPlace(text, key, "<hidden>");
    return text;
}

}  // namespace

// --- app messages --------------------------------------------------------------------------------

void notifier::notifyThreadFunc() {
    // An alternate signal stack belongs to a single thread, so each worker declares its own; as
    // the first local it lives until the thread function returns.
    const platform::AlternateSignalStack crashStack;
    LOG_INFO(LOGGER, "Start: {}", "notification rec");
    try {
        // An empty result from pop ends the loop and with it the thread. An exception from
        // routeAppMessage costs one message, while one thrown by pop itself leaves the loop for
        // the outer handler.
        while (auto message = appMessages_.pop()) {
            try {
                routeAppMessage(*message);
            } catch (const std::exception& e) {
                // One malformed message must not end the delivery of every later one.
                LOG_ERROR(LOGGER, "App message dropped: [{}]", e.what());
            }
        }
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "Error initializing message queue or other error! ERROR: [{}]", e.what());
        LOG_ERROR(LOGGER, "{} END", "notifyThreadFunc");
    }
}

// Picks one of two ways to the app by the command: XPC gets the command, text and popup flag that
// readMessage extracted, while the Unix socket gets the whole message as compact JSON.
void notifier::routeAppMessage(const json& message) {
    // With the replace handler, invalid UTF-8 becomes the replacement character; the default
    // handler would throw here and the message would be dropped.
    const std::string payload = message.dump(-1, ' ', false, json::error_handler_t::replace);
    const notifier_app::ReadMessage read = notifier_app::readMessage(message);
    if (notifier_app::travelsOverXpc(read.command)) {
        LOG_INFO(LOGGER, "[XPC-NOTIFY] backend->app cmd=[{}] popup=[{}]: routing via XPC (notifyOrBuffer). payload=[{}]",
                 read.command, read.sidePopup, payload);
        // Without a transport the message ends here; it does not fall back to the socket.
        if (setup_.appTransport) setup_.appTransport->notifyOrBuffer(read.command, read.message, read.sidePopup);
        return;
    }
    LOG_INFO(LOGGER, "[XPC-NOTIFY] backend->app cmd=[{}]: non-notify -> Unix socket. payload=[{}]", read.command, payload);
    sendUnixSocketMessage(payload);
}

// --- incidents -----------------------------------------------------------------------------------

void notifier::incidentIntakeThreadFunc() {
    const platform::AlternateSignalStack crashStack;
    while (auto handedOff = incidentIntake_.pop()) {
        try {
            // The flag set at hand-off decides between the two calls; the record is moved, since
            // this thread is done with it either way.
            if (handedOff->send) {
                reportAndSend(std::move(handedOff->record));
            } else {
                report(std::move(handedOff->record));
            }
        } catch (const std::exception& e) {
            LOG_ERROR(LOGGER, "Handed-off incident not stored: [{}]", e.what());
        } catch (...) {
            // An exception that left a thread function would end the whole process through
            // std::terminate, so types not derived from std::exception are caught as well.
            LOG_ERROR(LOGGER, "Handed-off incident not stored: unknown exception");
        }
    }
}

void notifier::reportThreadFunc() {
    const platform::AlternateSignalStack crashStack;
    LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-6 reportThreadFunc thread STARTED");
    for (;;) {
        LOG_INFO(LOGGER, "Waiting to receive data for report...");
        std::optional<notifier_store::IncidentClaim> claim = msgQueueToReport.pop();
        // An empty claim means there is nothing more to wait for, and the thread ends.
        if (!claim) return;
        LOG_INFO(LOGGER, "Received data to report!");
        try {
            // Whatever happens to the send, the claim gives the row back unless it was accepted.
            sendIncident(std::move(*claim));
        } catch (const std::exception& e) {
            LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-EXC exception in send | what=[{}]", e.what());
            LOG_ERROR(LOGGER, "Exception occured in sending report to server! ERROR: [{}]", e.what());
        } catch (...) {
            LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-EXC-UNKNOWN unknown exception in send");
            LOG_ERROR(LOGGER, "Unknown exception in report send thread \xE2\x80\x94 swallowed to keep thread alive");
        }
    }
}

// Uploads one claimed incident and settles the claim by the outcome. The claim is taken by value,
// so every return that neither accepts nor refuses it simply lets it go at the end of this call.
void notifier::sendIncident(notifier_store::IncidentClaim claim) {
    // Expects a claim of exactly one record: front() needs at least one, and acceptAll() below
    // would also cover others that were never sent. The reference points into the claim, so the
    // claim must stay alive while it is used.
    const ReportingInfo& record = claim.records().front();
    LOG_INFO(LOGGER,
             "[DBG-BT-TRACE] STEP-7 popped record | destination=[{}] policy=[{}] channel=[{}] action=[{}] endpoint=[{}] "
             "incident_time=[{}]",
             record.destination, record.policy, record.channel, static_cast<int>(record.action), record.endpoint,
             record.incident_time);
    const json body = createJsonObjFromStruct(record);
    LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-8 createJsonObjFromStruct done | is_null=[{}] is_object=[{}]", body.is_null(),
             body.is_object());
    if (body.is_null() || !body.is_object()) {
        LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-8-FAIL JSON invalid, record skipped");
        return;
    }

    notifier_upload::UploadRequest request = uploadRequest(getPathForReporting(), body.dump());
    // For the token and the cookies only the lengths are logged, not the values.
    LOG_INFO(LOGGER,
             "[DBG-BT-TRACE] STEP-9 pre-POST config | serverAddr=[{}] pathForReporting=[{}] token_len=[{}] cookies_len=[{}]",
             request.baseUrl, request.route, request.token.size(), request.cookies.size());
    // Without a server address, a path or a token there is no point in a request. The claim is not
    // refused here, because the record itself is not at fault; empty cookies do not stop the send.
    if (request.baseUrl.empty() || request.route.empty() || request.token.empty()) {
        LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-9-SKIP send skipped serverAddr_empty=[{}] path_empty=[{}] token_empty=[{}]",
                 request.baseUrl.empty(), request.route.empty(), request.token.empty());
        return;
    }

    LOG_INFO(LOGGER, "-------------- Reporting Api calling ---------------\nHeaders:[{}], Body: [{}]",
             notifier_upload::loggableHeaderLines(request), request.body);
    LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-10 about to POST | url=[{}{}] body_bytes=[{}]", request.baseUrl, request.route,
             request.body.size());
    const auto outcome = notifier_upload::postJson(setup_.httpClients, setup_.uploadLimits, request);
    // A refused address says nothing about the record, so the claim is neither accepted nor
    // refused, and there is no response to log.
    if (outcome.refusedAddress) return;
    LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-11 POST returned | got_response=[{}] status=[{}] body_len=[{}]",
             outcome.gotResponse, notifier_upload::statusText(outcome, "N/A"), outcome.body.size());
    // Only logged, without returning: the verdict below still decides what becomes of the claim.
    if (!outcome.gotResponse) {
        LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-11-FAIL httplib error=[{}] {}", outcome.error, kHttplibErrorLegend);
    }
    LOG_INFO(LOGGER, "Reporting msg to server! req status: [{}],domain: [{}],path: [{}],json: [{}]",
             notifier_upload::statusText(outcome, kNoResponse), request.baseUrl, request.route, body.dump(5));

    if (outcome.accepted()) {
        LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-12 SUCCESS deleting local DB record");
        LOG_INFO(LOGGER, "Report sent success!! Response from server: [{}]", coreUtility::logExcerpt(outcome.body));
        // Settled only after the server has accepted the upload. Doing it before the POST would
        // lose the incident if the send then failed.
        claim.acceptAll();
        return;
    }
    if (outcome.gotResponse) {
        LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-12-NON200 status=[{}] \xE2\x80\x94 record stays in DB", outcome.status);
    }
    // Refuses the record, at index 0 of the claim, only when the verdict blames the rows
    // themselves. After other failures, the claim is just given back, so an outage does not count
    // against the incident.
    if (outcome.verdict() == notifier_upload::UploadVerdict::RefusesRows) claim.refuse(0);
}

// --- events --------------------------------------------------------------------------------------

void notifier::eventSendThreadFunc() {
    const platform::AlternateSignalStack crashStack;
    for (;;) {
        LOG_INFO(LOGGER, "Waiting to receive data for event sending...");
        std::optional<EventInfo> record = eventQueue_.pop();
        if (!record) return;
        LOG_INFO(LOGGER, "Received data to event send!");
        try {
            // Events carry no claim: after a failed send this thread does not queue the record
            // again, it only leaves out the deletion.
            sendEvent(*record);
        } catch (const std::exception& e) {
            LOG_ERROR(LOGGER, "Exception occured in sending event to server! ERROR: [{}]", e.what());
        }
    }
}

// Sends one event and deletes its stored record once the server has accepted it; on every other
// path the record is left alone.
void notifier::sendEvent(const EventInfo& record) {
    const json body = createJsonObjFromStruct(record);
    if (body.is_null() || !body.is_object()) return;
    const notifier_upload::UploadRequest request = uploadRequest(getPathForEventSending(), body.dump());
    const auto outcome = notifier_upload::postJson(setup_.httpClients, setup_.uploadLimits, request);
    if (outcome.refusedAddress) return;
    LOG_INFO(LOGGER, "Event sending msg to server! req status: [{}],domain: [{}],path: [{}],json: [{}]",
             notifier_upload::statusText(outcome, kNoResponse), request.baseUrl, request.route, body.dump(5));
    if (outcome.accepted()) {
        const std::string reply = coreUtility::logExcerpt(outcome.body);
        std::cout << reply << std::endl;
        LOG_INFO(LOGGER, "event sent success!! Response from server: [{}]", reply);
        deleteRecords(record);
    }
}

// --- recovery keys -------------------------------------------------------------------------------

void notifier::diskRecoverySendThreadFunc() {
    const platform::AlternateSignalStack crashStack;
    for (;;) {
        LOG_INFO(LOGGER, "Waiting to receive data for disk recovery key sending...");
        // Comes back with a new key, or empty when the interval passed without one or the queue
        // was closed.
        std::optional<DiskRecoveryInfo> record = recoveryKeyQueue_.popFor(setup_.recoveryKeyRetryInterval);
        // Has to come before the look at the record, since an empty result alone could mean a
        // timeout and would start a resend during shutdown. A key popped just as the queue closes
        // is not sent here either.
        if (recoveryKeyQueue_.closed()) return;
        try {
            if (record) {
                LOG_INFO(LOGGER, "Received disk recovery key to send!");
                sendRecoveryKey(*record);
            } else {
                // Reached only after a whole interval without a new key, because each arriving key
                // starts the wait over. An exception ends the pass, and the remaining keys wait
                // for a later one.
                resendStoredRecoveryKeys();
            }
        } catch (const std::exception& e) {
            LOG_ERROR(LOGGER, "Exception occured in sending disk recovery key to server! ERROR: [{}]", e.what());
        }
    }
}

void notifier::resendStoredRecoveryKeys() {
    std::string error;
    const std::vector<DiskRecoveryInfo> stored = getRecordsForDiskRecovery(kRecoveryKeysPerResend, error);
    if (stored.empty()) return;
    LOG_INFO(LOGGER, "Sending [{}] stored disk recovery key(s) again", stored.size());
    for (const DiskRecoveryInfo& record : stored) {
        // Looked at before each upload, so that closing the queue waits for at most the upload
        // under way and not for the rest of the batch.
        if (recoveryKeyQueue_.closed()) return;
        // The result is not used: a key that was not accepted does not hold back the ones after
        // it.
        sendRecoveryKey(record);
    }
}

// True only when the server accepted the key and the stored record was deleted too. False can
// therefore also mean that the key arrived but its deletion failed.
bool notifier::sendRecoveryKey(const DiskRecoveryInfo& record) {
    const json body = createJsonObjFromStruct(record);
    if (body.is_null() || !body.is_object()) return false;
    const notifier_upload::UploadRequest request = uploadRequest(getPathForDiskRecoverySending(), body.dump());
    const auto outcome = notifier_upload::postJson(setup_.httpClients, setup_.uploadLimits, request);
    if (outcome.refusedAddress) return false;
    // The key is removed from a copy made for the log; the request already holds the complete
    // text.
    json logged = body;
    logged.erase("recovery_key");
    LOG_INFO(LOGGER, "Disk recovery key send to server! req status: [{}],domain: [{}],path: [{}],json: [{}]",
             notifier_upload::statusText(outcome, kNoResponse), request.baseUrl, request.route, logged.dump(5));
    if (!outcome.accepted()) return false;
    // The key is hidden before the excerpt is taken. In the other order, a cut through the key
    // would leave a part of it that no longer matches and would reach the log.
    const std::string reply = coreUtility::logExcerpt(withoutKey(outcome.body, record.recovery_key));
    std::cout << reply << std::endl;
    LOG_INFO(LOGGER, "Disk recovery key sent success!! Response from server: [{}]", reply);
    return deleteRecords(record);
}
