/*
 * Picks a reader for each document by its content type and decides how far a failure reaches. run
 * dispatches the top-level document; an entry inside it comes back through the session's callback
 * to runNested, which detects and dispatches it in turn. Failures of an entry become warnings
 * there, while a file limit is passed on up to run.
 */
#include "dlp/extract/ParsingChain.h"

#include "dlp/extract/ContentTypeDetector.h"
#include "dlp/extract/LimitReached.h"

namespace qorv::extract {

ParsingChain::ParsingChain(const ReaderRegistry& readers, ExtractionSession& session)
    : readers_(readers), session_(session) {
    // The callback captures this, so the chain must stay alive and in place for as long as the
    // session may call it.
    session_.setNestedParser([this](const DataSource& entry) { runNested(entry); });
}

void ParsingChain::run(const DataSource& document, const MimeType& type) {
    try {
        dispatch(document, type);
    } catch (const FileLimitReached& limit) {
        session_.warn(limit.what());
    } catch (const EntryLimitReached& limit) {
        // The document itself was the entry over its limit.
        session_.warn(limit.what());
    }
}

// The order matters: a text type with its own reader gets that one, and the plain-text reader
// takes only what is left. A type without a reader writes nothing and gives no warning.
void ParsingChain::dispatch(const DataSource& document, const MimeType& type) {
    if (const Reader* reader = readers_.archiveReader(type.type)) {
        (*reader)(document, session_);
    } else if (const Reader* office = readers_.documentReader(type.type)) {
        (*office)(document, session_);
    } else if (const Reader* text = readers_.plainTextReader(); text && type.isText()) {
        (*text)(document, session_);
    }
}

void ParsingChain::runNested(const DataSource& entry) {
    const std::uint64_t depthLimit = session_.limits().nestingDepth;
    if (session_.depth() >= depthLimit) {
        // LimitReached only supplies the message here and is not thrown. With a limit of 3, an
        // entry met at depth 3 is skipped and its siblings go on.
        session_.warn(entry.name + ": " + LimitReached("nesting depth", depthLimit).what());
        return;
    }
    ExtractionSession::NestingLevel level(session_);
    try {
        const auto type = detectContentType(entry, session_);
        if (!type) return;
        dispatch(entry, *type);
        session_.out().endLine();
    } catch (const FileLimitReached&) {
        // Passed on so that run ends the whole file; the handler below would reduce it to a
        // warning about this entry.
        throw;
    } catch (const std::exception& failure) {
        // Text written before the failure stays, so its line is closed before whatever follows.
        session_.out().endLine();
        session_.warn(entry.name + ": " + failure.what());
    }
}

}  // namespace qorv::extract
