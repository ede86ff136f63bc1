#pragma once
// The support centre's queued items: a new request waiting to be accepted (`PendingSupport`), a
// reply composer or queued reply (`SupportReplyItem`), and a picture or video attached to either
// (`SupportReplyFile`), each with the JSON it is kept as inside the ITSM state document.
//
// Readers never throw and never log: a record that breaks its rules is not built, and a file
// that breaks them is left out of its record. Times are written as UTC with milliseconds (and
// microseconds when they are not zero) and read back with any ISO 8601 zone.
//
// Items and files are shared by identity: the drain and the upload loop hold the very item they
// are sending, so a change made while the call runs lands on the item the lists still hold.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/shell/data/support_api.h"
#include "app/shell/data/support_wire.h"

using SupportInstant = supportWire::Instant;

// In this order.
enum class SupportUploadState { waiting, uploading, uploaded, refused };

struct SupportReplyFile {
    // Kept.
    QString localId;  // 16 lower-case hex digits: the outbox copy's stem
    QString name;
    SupportMime mime = SupportMime::png;
    std::int64_t size = 0;
    std::optional<SupportAttachment> uploaded;
    std::optional<SupportInstant> expiresAt;  // the backend holds the upload until then
    std::optional<QString> refusedWords;      // why the file can't be sent
    // On this Mac's clock: the upload is used until then. Absent on state written before it was
    // kept: the expiry and the configured margin decide.
    std::optional<SupportInstant> reuseUntil;

    // In memory only.
    std::int64_t sentBytes = 0;
    std::optional<SupportInstant> retryAt;
    bool uploading = false;
    std::optional<SupportProblem> problem;  // of the last failed upload attempt
    int uploads = 0;                        // taken by the backend since the file was loaded or attached
    // The hold was too short for any margin: the upload is used as it is by the next send, never
    // uploaded again before it (the backend says so when it no longer holds it).
    bool useAtOnce = false;

    // Uploaded, and still held after `at` by a margin (see `noteUploaded`).
    bool usableAt(SupportInstant at) const;
    // Uploaded, but no longer usable at `at`: the upload is to be forgotten.
    bool expiringAt(SupportInstant at) const { return uploaded && !usableAt(at); }
    // Keeps an upload the backend holds until `expiresAt` on its own clock, which read `serverNow`
    // when it answered (none: this Mac's clock stands in) at `localNow` on this Mac's clock. The
    // upload is reused until the margin before the hold's end; the margin is at most half the hold.
    void noteUploaded(SupportAttachment attachment, SupportInstant expiresAt, std::optional<SupportInstant> serverNow,
                      SupportInstant localNow);
    void forgetUpload();
    double progress() const;
    SupportUploadState state() const;

    supportWire::Json toJson() const;
    static std::optional<SupportReplyFile> fromJson(const supportWire::Json& value);
};

using SupportFileList = std::vector<std::shared_ptr<SupportReplyFile>>;

// A new request in the queue.
struct PendingSupport {
    SupportDraft draft;  // as composed, without attachment ids
    SupportInstant queuedAt{};
    std::optional<QString> account;
    SupportFileList files;
    bool posted = false;  // the create call went out with these attachments; send it as it is
    std::optional<SupportProblem> problem;
    std::optional<SupportInstant> notBefore;

    bool refused() const;
    bool canPostAt(SupportInstant at) const;
    SupportDraft toSend() const;

    supportWire::Json _toJson() const;
    static std::optional<PendingSupport> _fromJson(const supportWire::Json& value);
};

// The ticket key of the new-request form's composer.
inline const QString kSupportNewRequest = QStringLiteral("new-request");

// A reply composer (not submitted) or a queued reply.
struct SupportReplyItem {
    QString ticket;     // a ticket id, or "new-request"
    QString clientRef;  // lower-case UUID
    SupportInstant createdAt{};
    std::optional<QString> account;
    QString body;  // as typed
    SupportFileList files;
    bool submitted = false;
    std::optional<SupportProblem> problem;
    std::optional<SupportInstant> notBefore;
    std::optional<std::int64_t> confirmAfter;  // the ticket's latest message id before the first unconfirmed send
    bool posted = false;

    bool isEmpty() const;
    bool refused() const;
    bool readyAt(SupportInstant at) const;
    SupportReplyDraft draft() const;

    supportWire::Json toJson() const;
    static std::optional<SupportReplyItem> fromJson(const supportWire::Json& value);
};

// The ids of the files with an uploaded attachment, in file order.
QStringList supportUploadedIds(const SupportFileList& files);

// The stored time text: UTC, milliseconds, microseconds when not zero, "Z".
std::string supportTimeText(SupportInstant at);
