// The stream libetonyek reads through: the time limit, a stop and the byte cap each end it, for
// the package and every part opened from it, and the limit that ended it is kept for the reader.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <librevenge-stream/librevenge-stream.h>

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
        const std::atomic<bool> keepGoing{!c.stopped};
        ExtractionLimits limits;
        limits.keepGoing = &keepGoing;
        qorv::extract::PlainTextExporter out(limits.outputBytes);
        const auto start = c.late ? ExtractionSession::Clock::now() - std::chrono::hours(1) : ExtractionSession::Clock::now();
        ExtractionSession session(limits, out, start);
        IworkReadBudget budget(session, c.cap);
        IworkBoundedStream stream(std::make_unique<librevenge::RVNGStringStream>(
                                      reinterpret_cast<const unsigned char*>(package.data()), static_cast<unsigned>(package.size())),
                                  budget);
        ASSERT_TRUE(stream.isStructured());
        const std::unique_ptr<librevenge::RVNGInputStream> index(stream.getSubStreamByName("index.xml"));
        ASSERT_NE(index, nullptr);
        EXPECT_EQ(readAll(*index), c.read);
        EXPECT_EQ(index->isEnd(), true);
        EXPECT_EQ(limitOf(budget), c.limit);
    }
}

}  // namespace
