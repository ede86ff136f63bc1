// libFuzzer entry for one reader family: the input goes straight to the reader registered for
// ZEPH_FUZZ_MIME_TYPE (detection would waste most mutations), through the same chain, exporter
// and limits as a real file. Tighter limits than the daemon's keep each run short.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "dlp/extract/DataSource.h"
#include "dlp/extract/ExtractionLimits.h"
#include "dlp/extract/ExtractionSession.h"
#include "dlp/extract/MimeType.h"
#include "dlp/extract/ParsingChain.h"
#include "dlp/extract/PlainTextExporter.h"
#include "dlp/extract/ReaderRegistry.h"
#include "dlp/extract/StandardReaders.h"

namespace {

const qorv::extract::ReaderRegistry& readers() {
    static const qorv::extract::ReaderRegistry registry = [] {
        qorv::extract::ReaderRegistry all;
        qorv::extract::addStandardReaders(all);
        return all;
    }();
    return registry;
}

qorv::extract::ExtractionLimits fuzzLimits() {
    qorv::extract::ExtractionLimits limits;
    limits.entryBytes = 8 * limits.kMiB;
    limits.inflatedBytesPerFile = 32 * limits.kMiB;
    limits.outputBytes = 4 * limits.kMiB;
    limits.timePerFile = std::chrono::milliseconds(2'000);
    return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const qorv::extract::ExtractionLimits limits = fuzzLimits();
    qorv::extract::DataSource document;
    document.bytes.assign(reinterpret_cast<const char*>(data), size);
    document.name = "input";
    qorv::extract::PlainTextExporter out(limits.outputBytes);
    qorv::extract::ExtractionSession session(limits, out);
    qorv::extract::ParsingChain chain(readers(), session);
    try {
        chain.run(document, qorv::extract::MimeType{ZEPH_FUZZ_MIME_TYPE, ZEPH_FUZZ_ENCODING});
    } catch (const std::exception&) {
        // A document refused outright: the extractor turns this into its error text.
    }
    return 0;
}
