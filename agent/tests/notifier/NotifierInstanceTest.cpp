// The process-wide notifier: built once, on the daemon's own paths under the path root.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "notifier.h"
#include "paths/ZephPaths.h"

namespace {

// Eight threads race to make the first getInstance() call, and the instance they share is then
// checked for its open store, its file mode and its upload paths. The temporary root and the
// store's directory have to be in place before that first call, since the instance is built only
// once.
TEST(NotifierInstance, EveryThreadGetsTheSameInstanceWithItsStoreUnderTheRoot) {
    zeph::testing::TempRoot root;
    const std::string store = root.at(zeph::paths::kIncidentStore);
    std::filesystem::create_directories(std::filesystem::path(store).parent_path());

    std::vector<notifier*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the vector needs no lock.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &notifier::getInstance(); });
    for (auto& thread : threads) thread.join();
    for (notifier* instance : seen) EXPECT_EQ(instance, seen[0]);

    EXPECT_TRUE(seen[0]->isStoreOpen());
    struct stat info {};
    ASSERT_EQ(::stat(store.c_str(), &info), 0);
    // The mask removes the file type bits from st_mode; what is left must be read and write for
    // the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(seen[0]->getPathForReporting(), "/zephapp/report-data");
    EXPECT_EQ(seen[0]->getPathForEventSending(), "/zephapp/visit-data");
    EXPECT_EQ(seen[0]->getPathForDiskRecoverySending(), "/zephapp/endpoint/disk-recovery-keys");
}

}  // namespace
