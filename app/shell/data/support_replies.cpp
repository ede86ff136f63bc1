#include "app/shell/data/support_replies.h"

#include <QRegularExpression>

#include <algorithm>

#include "app/config/itsm_config.h"
#include "app/itsm/model/json_read.h"

namespace {

using supportWire::Json;

const Json* field(const Json& object, const char* key) { return jsonRead::member(&object, key); }

std::optional<QString> nonEmpty(const Json& object, const char* key) { return jsonRead::readNonEmptyString(field(object, key)); }

std::optional<SupportInstant> timeAt(const Json& object, const char* key) { return jsonRead::readDateTime(field(object, key)); }

bool flag(const Json& object, const char* key) { return jsonRead::readBool(field(object, key)).value_or(false); }

bool isLocalId(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{16}\\z"));
    return pattern.match(text).hasMatch();
}

bool allUsable(const SupportFileList& files, SupportInstant at) {
    return std::all_of(files.begin(), files.end(), [at](const auto& file) { return file->usableAt(at); });
}

// The stored refusal, read as a problem the queue does not retry by itself.
std::optional<SupportProblem> refusalOf(const Json& object, const QString& defaultWords) {
    const Json* kind = field(object, "refused");
    if (kind == nullptr || !kind->is_string()) return std::nullopt;
    SupportProblem problem;
    problem.kind = supportProblemKindFromName(QString::fromStdString(kind->get<std::string>())).value_or(SupportProblemKind::invalid);
    problem.words = nonEmpty(object, "refused_words").value_or(defaultWords);
    return problem;
}

void writeRefusal(Json& json, const std::optional<SupportProblem>& problem, bool refused) {
    if (!refused) return;
    json["refused"] = supportProblemKindName(problem->kind).toStdString();
    json["refused_words"] = problem->words.toStdString();
}

SupportFileList filesOf(const Json& object) {
    SupportFileList files;
    const Json* list = jsonRead::readList(field(object, "files"));
    if (list == nullptr) return files;
    const auto limit = static_cast<std::size_t>(ItsmConfig::supportMaxAttachments());
    for (std::size_t i = 0; i < list->size() && i < limit; ++i) {
        if (auto file = SupportReplyFile::fromJson((*list)[i])) files.push_back(std::make_shared<SupportReplyFile>(std::move(*file)));
    }
    return files;
}

Json filesJson(const SupportFileList& files) {
    Json list = Json::array();
    for (const auto& file : files) list.push_back(file->toJson());
    return list;
}

bool refusedBy(const std::optional<SupportProblem>& problem) { return problem && !problem->willRetry(); }

}  // namespace

std::string supportTimeText(SupportInstant at) { return jsonRead::formatDateTime(at); }

QStringList supportUploadedIds(const SupportFileList& files) {
    QStringList ids;
    for (const auto& file : files) {
        if (file->uploaded) ids << file->uploaded->id;
    }
    return ids;
}

// --- file --------------------------------------------------------------------------------------

bool SupportReplyFile::usableAt(SupportInstant at) const {
    if (!uploaded) return false;
    if (useAtOnce) return true;
    if (reuseUntil) return at < *reuseUntil;
    return expiresAt && at + ItsmConfig::supportUploadExpiryMargin() < *expiresAt;
}

void SupportReplyFile::noteUploaded(SupportAttachment attachment, SupportInstant expires, std::optional<SupportInstant> serverNow,
                                    SupportInstant localNow) {
    // Below a second of hold there is no margin left to keep: used at once, as it is.
    constexpr std::chrono::seconds kShortestHold(1);
    uploaded = std::move(attachment);
    expiresAt = expires;
    const auto hold = expires - serverNow.value_or(localNow);
    useAtOnce = hold <= kShortestHold;
    if (useAtOnce) {
        reuseUntil = localNow;
        return;
    }
    const auto margin = std::min<SupportInstant::duration>(ItsmConfig::supportUploadExpiryMargin(), hold / 2);
    reuseUntil = localNow + (hold - margin);
}

void SupportReplyFile::forgetUpload() {
    uploaded.reset();
    expiresAt.reset();
    reuseUntil.reset();
    useAtOnce = false;
    sentBytes = 0;
}

double SupportReplyFile::progress() const {
    if (uploaded) return 1;
    if (size < 1) return 0;
    return std::clamp(static_cast<double>(sentBytes) / static_cast<double>(size), 0.0, 1.0);
}

SupportUploadState SupportReplyFile::state() const {
    if (refusedWords) return SupportUploadState::refused;
    if (uploaded) return SupportUploadState::uploaded;
    if (uploading) return SupportUploadState::uploading;
    return SupportUploadState::waiting;
}

Json SupportReplyFile::toJson() const {
    Json json = Json::object();
    json["local_id"] = localId.toStdString();
    json["name"] = name.toStdString();
    json["mime"] = mime.wire().toStdString();
    json["size"] = size;
    if (uploaded) json["uploaded"] = uploaded->toJson();
    if (expiresAt) json["expires_at"] = supportTimeText(*expiresAt);
    if (uploaded && reuseUntil) json["reuse_until"] = supportTimeText(*reuseUntil);
    if (refusedWords) json["refused_words"] = refusedWords->toStdString();
    return json;
}

std::optional<SupportReplyFile> SupportReplyFile::fromJson(const Json& value) {
    if (jsonRead::readMap(value) == nullptr) return std::nullopt;
    const Json* id = field(value, "local_id");
    if (id == nullptr || !id->is_string()) return std::nullopt;
    const QString localId = QString::fromStdString(id->get<std::string>());
    if (!isLocalId(localId)) return std::nullopt;
    const Json* mimeValue = field(value, "mime");
    const auto mime = mimeValue ? SupportMime::fromWire(*mimeValue) : std::nullopt;
    if (!mime) return std::nullopt;
    const auto size = jsonRead::readInt(field(value, "size"));
    if (!size || *size <= 0) return std::nullopt;

    SupportReplyFile file;
    file.localId = localId;
    file.mime = *mime;
    file.size = *size;
    if (const Json* uploaded = field(value, "uploaded")) file.uploaded = SupportAttachment::fromJson(*uploaded);
    file.name = nonEmpty(value, "name").value_or(QStringLiteral("file.") + mime->extension());
    if (file.uploaded) {
        file.expiresAt = timeAt(value, "expires_at");
        file.reuseUntil = timeAt(value, "reuse_until");
    }
    file.refusedWords = nonEmpty(value, "refused_words");
    return file;
}

// --- request -----------------------------------------------------------------------------------

bool PendingSupport::refused() const { return refusedBy(problem); }

bool PendingSupport::canPostAt(SupportInstant at) const { return posted || allUsable(files, at); }

SupportDraft PendingSupport::toSend() const {
    if (files.empty()) return draft;
    return draft.withAttachments(supportUploadedIds(files));
}

Json PendingSupport::_toJson() const {
    Json json = draft.toWire();
    if (!files.empty()) json["files"] = filesJson(files);
    if (posted) json["posted"] = true;
    json["queued_at"] = supportTimeText(queuedAt);
    if (account) json["account"] = account->toStdString();
    writeRefusal(json, problem, refused());
    if (notBefore) json["not_before"] = supportTimeText(*notBefore);
    return json;
}

std::optional<PendingSupport> PendingSupport::_fromJson(const Json& value) {
    auto draft = SupportDraft::fromWire(value);
    if (!draft) return std::nullopt;
    const auto queuedAt = timeAt(value, "queued_at");
    if (!queuedAt) return std::nullopt;
    PendingSupport request;
    request.draft = std::move(*draft);
    request.queuedAt = *queuedAt;
    request.problem = refusalOf(value, QStringLiteral("IT's system couldn't accept this request."));
    request.account = nonEmpty(value, "account");
    request.notBefore = timeAt(value, "not_before");
    request.files = filesOf(value);
    request.posted = flag(value, "posted");
    return request;
}

// --- reply -------------------------------------------------------------------------------------

bool SupportReplyItem::isEmpty() const { return !supportReplyText(body) && files.empty(); }

bool SupportReplyItem::refused() const { return refusedBy(problem); }

bool SupportReplyItem::readyAt(SupportInstant at) const { return posted || allUsable(files, at); }

SupportReplyDraft SupportReplyItem::draft() const {
    SupportReplyDraft draft;
    draft.clientRef = clientRef;
    draft.body = supportReplyText(body);
    draft.attachmentIds = supportUploadedIds(files);
    return draft;
}

Json SupportReplyItem::toJson() const {
    Json json = Json::object();
    json["ticket"] = ticket.toStdString();
    json["client_ref"] = clientRef.toStdString();
    json["created_at"] = supportTimeText(createdAt);
    if (account) json["account"] = account->toStdString();
    json["body"] = body.toStdString();
    json["files"] = filesJson(files);
    if (submitted) json["submitted"] = true;
    writeRefusal(json, problem, refused());
    if (notBefore) json["not_before"] = supportTimeText(*notBefore);
    if (confirmAfter) json["confirm_after"] = *confirmAfter;
    if (posted) json["posted"] = true;
    return json;
}

std::optional<SupportReplyItem> SupportReplyItem::fromJson(const Json& value) {
    if (jsonRead::readMap(value) == nullptr) return std::nullopt;
    const auto ticket = nonEmpty(value, "ticket");
    const Json* ref = field(value, "client_ref");
    if (!ticket || ref == nullptr || !ref->is_string()) return std::nullopt;
    const QString clientRef = QString::fromStdString(ref->get<std::string>());
    if (!SupportDraft::isClientRef(clientRef)) return std::nullopt;
    const auto createdAt = timeAt(value, "created_at");
    if (!createdAt) return std::nullopt;

    SupportReplyItem reply;
    reply.ticket = *ticket;
    reply.clientRef = clientRef;
    reply.createdAt = *createdAt;
    reply.problem = refusalOf(value, QStringLiteral("IT's system couldn't accept this reply."));
    reply.account = nonEmpty(value, "account");
    if (const Json* body = field(value, "body"); body != nullptr && body->is_string()) {
        reply.body = QString::fromStdString(body->get<std::string>());
    }
    reply.files = filesOf(value);
    reply.submitted = flag(value, "submitted");
    reply.posted = flag(value, "posted");
    reply.notBefore = timeAt(value, "not_before");
    reply.confirmAfter = jsonRead::readInt(field(value, "confirm_after"));
    return reply;
}
