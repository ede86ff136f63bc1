#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "globalConfigs.h"

namespace {

// Eight readers and one writer that keeps swapping the document: every reader sees whole
// documents whose versions never go back.
TEST(PolicyDocumentConcurrency, ReadersSeeWholeDocumentsInOrderWhileTheWriterSwaps) {
    coreUtility::CommandHandler commands;
    GlobalConfigs configs(commands);
    constexpr int kVersions = 400;
    constexpr int kReads = 2000;

    std::atomic<int> faults{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 8; ++r) {
        readers.emplace_back([&, r] {
            int last = -1;
            for (int i = 0; i < kReads; ++i) {
                // Alternate the shared pointer and the deep copy.
                const json document = (i + r) % 2 == 0 ? *configs.getJsonConfigRef() : configs.getJsonConfig();
                if (!document.contains("version")) continue;  // still the empty document
                const int version = document.at("version").get<int>();
                if (document.value("check", -1) != version || version < last) ++faults;
                last = version;
            }
        });
    }
    std::thread writer([&] {
        for (int v = 0; v < kVersions; ++v) configs.updateJsonConfig(json{{"version", v}, {"check", v}, {"pad", std::string(256, 'x')}});
    });
    writer.join();
    for (auto& reader : readers) reader.join();

    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(configs.getJsonConfig().value("version", -1), kVersions - 1);
}

// Once an update has returned, a read that starts after it sees that document or a newer one,
// on every reader thread and for each of two stores read in turn from the same threads.
TEST(PolicyDocumentConcurrency, AReadAfterAnUpdateReturnedSeesItAndStoresNeverMix) {
    coreUtility::CommandHandler commands;
    GlobalConfigs stores[2] = {GlobalConfigs(commands), GlobalConfigs(commands)};
    constexpr int kVersions = 300;
    std::atomic<int> published[2] = {-1, -1};  // the last version whose update returned
    std::atomic<bool> writing{true};

    std::atomic<int> faults{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 8; ++r) {
        readers.emplace_back([&] {
            while (writing.load()) {
                for (int s = 0; s < 2; ++s) {
                    const int atLeast = published[s].load(std::memory_order_acquire);
                    const std::shared_ptr<const json> document = stores[s].getJsonConfigRef();
                    if (!document) {
                        ++faults;
                        continue;
                    }
                    if (atLeast < 0) continue;
                    if (document->value("store", -1) != s || document->value("version", -1) < atLeast) ++faults;
                }
            }
        });
    }
    std::thread writer([&] {
        for (int v = 0; v < kVersions; ++v) {
            for (int s = 0; s < 2; ++s) {
                stores[s].updateJsonConfig(json{{"store", s}, {"version", v}});
                published[s].store(v, std::memory_order_release);
            }
        }
        writing = false;
    });
    writer.join();
    for (auto& reader : readers) reader.join();

    EXPECT_EQ(faults.load(), 0);
}

}  // namespace
