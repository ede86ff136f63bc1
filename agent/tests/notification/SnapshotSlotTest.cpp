#include "notification/SnapshotSlot.h"

#include <gtest/gtest.h>

#include <string>

namespace notification {
namespace {

// Counts the values alive, to see when replaced ones are freed.
struct Counted {
    Counted(std::string text, int& alive) : text(std::move(text)), alive(alive) { ++alive; }
    Counted(const Counted&) = delete;
    ~Counted() { --alive; }
    std::string text;
    int& alive;
};

TEST(SnapshotSlot, AReaderKeepsItsValueAcrossAPublish) {
    int alive = 0;
    SnapshotSlot<Counted> slot(std::make_unique<const Counted>("first", alive));
    {
        const auto reader = slot.read();
        slot.publish(std::make_unique<const Counted>("second", alive));
        EXPECT_EQ(reader->text, "first");  // still there: freed memory would trip the sanitizer
        EXPECT_EQ(slot.read()->text, "second");
        EXPECT_EQ(alive, 2);
    }
    // The next publish without readers frees every replaced value.
    slot.publish(std::make_unique<const Counted>("third", alive));
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(slot.read()->text, "third");
}

TEST(SnapshotSlot, ReplacedValuesAreFreedAtOnceWithoutReadersAndAtDestruction) {
    int alive = 0;
    {
        SnapshotSlot<Counted> slot(std::make_unique<const Counted>("a", alive));
        for (int i = 0; i < 100; ++i) slot.publish(std::make_unique<const Counted>("b", alive));
        EXPECT_EQ(alive, 1);
        const auto reader = slot.read();
        slot.publish(std::make_unique<const Counted>("c", alive));
        EXPECT_EQ(alive, 2);
    }
    EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace notification
