#pragma once
// The stream libetonyek reads a package through. libetonyek gathers a whole text body before it
// calls the sinks, and a limit caught in a sink cannot stop it, so the bound sits here: every read
// checks the time and a stop, and counts the bytes against a per-document cap; once either is
// spent the stream (and every part of the package opened through it) is at its end, and
// libetonyek finishes with what it has read. A gzip-compressed part, which libetonyek inflates
// whole before reading it, is inflated within the cap when it is opened (IworkGzipPart.h).

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include <librevenge-stream/librevenge-stream.h>

#include "dlp/extract/ExtractionSession.h"

namespace qorv::extract {

// Shared by a package stream and every part opened from it.
class IworkReadBudget {
public:
    IworkReadBudget(ExtractionSession& session, std::uint64_t bytes) : session_(session), cap_(bytes), left_(bytes) {}

    // How many of `wanted` bytes may be read now from a stream not at its end: 0 once the time,
    // a stop or the cap is reached. A gzip part cut at the cap when opened is read whole, beside.
    unsigned long grant(unsigned long wanted);
    void charge(std::uint64_t bytesRead) { left_ -= std::min<std::uint64_t>(bytesRead, left_); }
    // libetonyek opens the package's main part once to detect the kind and again to parse it: a
    // gzip part is inflated and counted at its first opening, and later openings get the same.
    const std::string& gzipPartWithinCap(const std::string& name, std::string gzipPart);
    // Throws the limit that ended reading, if any.
    void rethrow() const;
    // Throws only the time limit or a stop: after detection, a part cut at the cap is still parsed.
    void rethrowStop() const;
    bool spent() const { return stopped_ || cut_; }

private:
    // The cap is reached: every stream is at its end, and the limit is reported after parsing.
    void noteCut();
    // The time limit or a stop, reached outside a read (a part inflated when opened).
    void noteStop(std::exception_ptr limit) {
        if (!stopped_) stopped_ = std::move(limit);
    }

    ExtractionSession& session_;
    std::uint64_t cap_;
    std::uint64_t left_;
    std::exception_ptr stopped_;
    std::exception_ptr cut_;
    std::map<std::string, std::string> gzipParts_;
};

class IworkBoundedStream final : public librevenge::RVNGInputStream {
public:
    IworkBoundedStream(std::unique_ptr<librevenge::RVNGInputStream> inner, IworkReadBudget& budget)
        : inner_(std::move(inner)), budget_(budget) {}

    bool isStructured() override { return inner_->isStructured(); }
    unsigned subStreamCount() override { return inner_->subStreamCount(); }
    const char* subStreamName(unsigned id) override { return inner_->subStreamName(id); }
    bool existsSubStream(const char* name) override { return inner_->existsSubStream(name); }
    librevenge::RVNGInputStream* getSubStreamByName(const char* name) override {
        return wrap(inner_->getSubStreamByName(name), name);
    }
    librevenge::RVNGInputStream* getSubStreamById(unsigned id) override {
        return wrap(inner_->getSubStreamById(id), inner_->subStreamName(id));
    }

    const unsigned char* read(unsigned long numBytes, unsigned long& numBytesRead) override;
    int seek(long offset, librevenge::RVNG_SEEK_TYPE seekType) override { return inner_->seek(offset, seekType); }
    long tell() override { return inner_->tell(); }
    bool isEnd() override { return budget_.spent() || inner_->isEnd(); }

private:
    librevenge::RVNGInputStream* wrap(librevenge::RVNGInputStream* part, const char* name);
    // A gzip part's bytes, or nothing (the part then stands as it was opened).
    static std::string readWhole(librevenge::RVNGInputStream& part);

    std::unique_ptr<librevenge::RVNGInputStream> inner_;
    IworkReadBudget& budget_;
};

}  // namespace qorv::extract
