// Replays the committed seed corpus (and every crash input the fuzzers found) through the
// extractor: each file must come back, with text or an error, never a crash or an escape.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dlp/ContentExtractor.h"

namespace {

std::vector<std::filesystem::path> corpusFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ZEPH_EXTRACT_CORPUS_DIR))
        if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
}

TEST(ContentExtractionCorpus, EveryInputReturns) {
    const auto files = corpusFiles();
    ASSERT_FALSE(files.empty()) << "no corpus under " << ZEPH_EXTRACT_CORPUS_DIR;
    qorv::ContentExtractor extractor;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::string text, error;
        const bool extracted = extractor.extractContent(file.string(), text, error);
        // Either answer is fine; what matters is that the call came back.
        EXPECT_TRUE(extracted || !error.empty());
    }
}

}  // namespace
