/*
 * Bounds what libetonyek can read by passing each read through one shared budget. A read asks for
 * a grant, reads at most that much from the inner stream and charges what it got. Limits met on
 * the way are stored as exceptions and look like the end of the data to the parser, so the caller
 * has to call rethrow afterwards to learn of them.
 */
#include "dlp/extract/IworkBoundedStream.h"

#include "dlp/extract/IworkGzipPart.h"
#include "dlp/extract/LimitReached.h"

namespace qorv::extract {

unsigned long IworkReadBudget::grant(unsigned long wanted) {
    if (spent()) return 0;
    try {
        session_.checkTime();
    } catch (const FileLimitReached&) {
        stopped_ = std::current_exception();
        return 0;
    }
    // Noted only when more is wanted after the cap is used up. With 30 bytes left, a request for
    // 80 gets 30, and the next one records the cut.
    if (left_ == 0) {
        noteCut();
        return 0;
    }
    return static_cast<unsigned long>(std::min<std::uint64_t>(wanted, left_));
}

void IworkReadBudget::noteCut() {
    if (!cut_) cut_ = std::make_exception_ptr(FileLimitReached("iWork XML bytes per document", cap_));
}

const std::string& IworkReadBudget::gzipPartWithinCap(const std::string& name, std::string gzipPart) {
    if (const auto known = gzipParts_.find(name); known != gzipParts_.end()) return known->second;
    // The entry is made before inflating, so a part that hits the time limit stays known as empty.
    // Map entries do not move, so the returned reference stays valid as parts are added.
    std::string& given = gzipParts_[name];
    try {
        GzipPartWithinCap bounded = extract::gzipPartWithinCap(std::move(gzipPart), left_, session_);
        charge(bounded.xmlBytes);
        if (bounded.cut) noteCut();
        given = std::move(bounded.part);
    } catch (const FileLimitReached&) {
        // Out of time or stopped while inflating: libetonyek gets an empty part and reads no more.
        noteStop(std::current_exception());
    }
    return given;
}

void IworkReadBudget::rethrowStop() const {
    if (stopped_) std::rethrow_exception(stopped_);
}

void IworkReadBudget::rethrow() const {
    // A stop takes precedence when the cap was reached as well.
    rethrowStop();
    if (cut_) std::rethrow_exception(cut_);
}

const unsigned char* IworkBoundedStream::read(unsigned long numBytes, unsigned long& numBytesRead) {
    numBytesRead = 0;
    // At the real end the budget is not asked, so a document that just fits the cap is not
    // reported as cut.
    if (numBytes == 0 || inner_->isEnd()) return inner_->read(numBytes, numBytesRead);
    const unsigned long granted = budget_.grant(numBytes);
    if (granted == 0) return nullptr;
    const unsigned char* data = inner_->read(granted, numBytesRead);
    // Charges the bytes delivered, not those granted; bytes read again after a seek back count
    // again.
    budget_.charge(numBytesRead);
    return data;
}

// Takes ownership of the part and hands a new stream to the caller.
librevenge::RVNGInputStream* IworkBoundedStream::wrap(librevenge::RVNGInputStream* part, const char* name) {
    if (part == nullptr) return nullptr;
    std::unique_ptr<librevenge::RVNGInputStream> owned(part);
    if (!owned->isStructured()) {
        std::string bytes = readWhole(*owned);
        if (isGzip(bytes)) {
            // Counted when inflated: libetonyek reads it in one piece and inflates it in memory.
            const std::string& bounded = budget_.gzipPartWithinCap(name ? name : "", std::move(bytes));
            return new librevenge::RVNGStringStream(reinterpret_cast<const unsigned char*>(bounded.data()),
                                                    static_cast<unsigned>(bounded.size()));
        }
        // The gzip probe moved the position.
        owned->seek(0, librevenge::RVNG_SEEK_SET);
    }
    return new IworkBoundedStream(std::move(owned), budget_);
}

std::string IworkBoundedStream::readWhole(librevenge::RVNGInputStream& part) {
    // The part is already in memory (the package was inflated within the limits before parsing);
    // only its first two bytes are needed unless it is gzip.
    part.seek(0, librevenge::RVNG_SEEK_SET);
    unsigned long got = 0;
    const unsigned char* head = part.read(2, got);
    if (head == nullptr || got < 2 || !isGzip({reinterpret_cast<const char*>(head), got})) return {};
    part.seek(0, librevenge::RVNG_SEEK_END);
    const long size = part.tell();
    part.seek(0, librevenge::RVNG_SEEK_SET);
    if (size <= 0) return {};
    const unsigned char* data = part.read(static_cast<unsigned long>(size), got);
    // Copied because the buffer belongs to the stream.
    return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), got);
}

}  // namespace qorv::extract
