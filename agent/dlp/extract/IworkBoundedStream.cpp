#include "dlp/extract/IworkBoundedStream.h"

#include "dlp/extract/LimitReached.h"

namespace qorv::extract {

unsigned long IworkReadBudget::grant(unsigned long wanted) {
    if (stopped_) return 0;
    try {
        session_.checkTime();
        if (left_ == 0) throw FileLimitReached("iWork XML bytes per document", cap_);
    } catch (const FileLimitReached&) {
        stopped_ = std::current_exception();
        return 0;
    }
    return static_cast<unsigned long>(std::min<std::uint64_t>(wanted, left_));
}

void IworkReadBudget::rethrow() const {
    if (stopped_) std::rethrow_exception(stopped_);
}

const unsigned char* IworkBoundedStream::read(unsigned long numBytes, unsigned long& numBytesRead) {
    numBytesRead = 0;
    if (numBytes == 0 || inner_->isEnd()) return inner_->read(numBytes, numBytesRead);
    const unsigned long granted = budget_.grant(numBytes);
    if (granted == 0) return nullptr;
    const unsigned char* data = inner_->read(granted, numBytesRead);
    budget_.charge(numBytesRead);
    return data;
}

librevenge::RVNGInputStream* IworkBoundedStream::wrap(librevenge::RVNGInputStream* part) {
    if (part == nullptr) return nullptr;
    return new IworkBoundedStream(std::unique_ptr<librevenge::RVNGInputStream>(part), budget_);
}

}  // namespace qorv::extract
