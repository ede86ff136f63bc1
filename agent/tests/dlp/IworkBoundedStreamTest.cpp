// The stream libetonyek reads through: the time limit, a stop and the byte cap each end it, for
// the package and every part opened from it, and the limit that ended it is kept for the reader.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <librevenge-stream/librevenge-stream.h>

#include <zlib.h>

#include "IworkBuilder.h"
#include "ZipBuilder.h"
#include "dlp/extract/ExtractionSession.h"
#include "dlp/extract/IworkBoundedStream.h"
#include "dlp/extract/LimitReached.h"
#include "dlp/extract/PlainTextExporter.h"

namespace {

using qorv::extract::ExtractionLimits;
using qorv::extract::ExtractionSession;
using qorv::extract::IworkBoundedStream;
using qorv::extract::IworkReadBudget;

std::string readAll(librevenge::RVNGInputStream& stream) {
    std::string bytes;
    while (!stream.isEnd()) {
        unsigned long got = 0;
        const unsigned char* data = stream.read(7, got);
        if (data == nullptr || got == 0) break;
        bytes.append(reinterpret_cast<const char*>(data), got);
    }
    return bytes;
}

std::string limitOf(const IworkReadBudget& budget) {
    try {
        budget.rethrow();
    } catch (const qorv::extract::LimitReached& limit) {
        return limit.what();
    }
    return "";
}

// A package opened through the bounded stream, its reading late or stopped as a case says.
struct OpenedPackage {
    OpenedPackage(const std::string& package, std::uint64_t cap, bool late, bool stopped)
        : keepGoing(!stopped),
          out(limits.outputBytes),
          session(limits, out, late ? ExtractionSession::Clock::now() - std::chrono::hours(1) : ExtractionSession::Clock::now()),
          budget(session, cap),
          stream(std::make_unique<librevenge::RVNGStringStream>(reinterpret_cast<const unsigned char*>(package.data()),
                                                                static_cast<unsigned>(package.size())),
                 budget) {
        limits.keepGoing = &keepGoing;
    }

    const std::atomic<bool> keepGoing;
    ExtractionLimits limits;
    qorv::extract::PlainTextExporter out;
    ExtractionSession session;
    IworkReadBudget budget;
    IworkBoundedStream stream;
};

TEST(IworkBoundedStream, EndsAtTheTimeLimitAStopOrTheCap) {
    const std::string part = "<document>part words</document>";
    const std::string package = zeph::testing::ZipBuilder().add("index.xml", part).bytes();
    struct Case {
        std::string name;
        std::uint64_t cap;
        bool late;
        bool stopped;
        std::string read;
        std::string limit;
    };
    const std::vector<Case> cases = {
        {"within", 1000, false, false, part, ""},
        {"exactly the cap", part.size(), false, false, part, ""},
        {"over the cap", 10, false, false, part.substr(0, 10), "limit reached: iWork XML bytes per document (10)"},
        {"late", 1000, true, false, "", "limit reached: time per file in ms (30000)"},
        {"stopped", 1000, false, true, "", "limit reached: reading stopped (0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedPackage opened(package, c.cap, c.late, c.stopped);
        IworkReadBudget& budget = opened.budget;
        IworkBoundedStream& stream = opened.stream;
        ASSERT_TRUE(stream.isStructured());
        const std::unique_ptr<librevenge::RVNGInputStream> index(stream.getSubStreamByName("index.xml"));
        ASSERT_NE(index, nullptr);
        EXPECT_EQ(readAll(*index), c.read);
        EXPECT_EQ(index->isEnd(), true);
        EXPECT_EQ(limitOf(budget), c.limit);
    }
}

std::string gunzip(const std::string& gz) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    stream.avail_in = static_cast<uInt>(gz.size());
    std::string out;
    char block[4096];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(block);
        stream.avail_out = sizeof block;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(block, sizeof block - stream.avail_out);
    }
    inflateEnd(&stream);
    EXPECT_EQ(status, Z_STREAM_END);
    return out;
}

// A gzip part is inflated when opened, so the cap counts its XML, not its compressed bytes: over
// the cap, libetonyek is given a part that inflates to the XML up to the cap, and the cut is
// reported while the other parts stay readable.
TEST(IworkBoundedStream, AGzipPartCountsItsXmlAgainstTheCap) {
    const std::string xml = "<document>" + std::string(5000, 'x') + "</document>";
    const std::string gz = zeph::testing::gzipped(xml);
    const std::string package = zeph::testing::ZipBuilder().add("index.xml.gz", gz).add("other.xml", "<other/>").bytes();
    struct Case {
        std::string name;
        std::uint64_t cap;
        bool late;
        bool stopped;
        std::string inflated;  // what the opened part inflates to; empty when it is empty
        bool original;         // the part is given as it is stored
        std::string limit;
        bool othersReadable;
    };
    const std::vector<Case> cases = {
        {"within", 6000, false, false, xml, true, "", true},
        {"exactly the cap", xml.size(), false, false, xml, true, "", false},
        {"over the cap", 100, false, false, xml.substr(0, 100), false, "limit reached: iWork XML bytes per document (100)", false},
        {"late", 6000, true, false, "", false, "limit reached: time per file in ms (30000)", false},
        {"stopped", 6000, false, true, "", false, "limit reached: reading stopped (0)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedPackage opened(package, c.cap, c.late, c.stopped);
        IworkReadBudget& budget = opened.budget;
        IworkBoundedStream& stream = opened.stream;
        const std::unique_ptr<librevenge::RVNGInputStream> index(stream.getSubStreamByName("index.xml.gz"));
        ASSERT_NE(index, nullptr);
        const std::string given = readAll(*index);
        if (c.inflated.empty()) {
            EXPECT_EQ(given, "");
        } else {
            EXPECT_EQ(gunzip(given), c.inflated);
            EXPECT_EQ(given == gz, c.original);
        }
        EXPECT_EQ(limitOf(budget), c.limit);
        const std::unique_ptr<librevenge::RVNGInputStream> other(stream.getSubStreamByName("other.xml"));
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(readAll(*other) == "<other/>", c.othersReadable);
    }
}

}  // namespace
