/*
 * Checks which events a source watching an open file delivers, on which queue, and when its cancel
 * handler runs. The fixture creates and opens a small file; watch() hands the descriptor to a
 * source whose handlers record into `events`. A test then changes the file through its path and
 * waits until the expected bits have been seen. Handlers run on `queue` while the checks run on
 * the test's thread, so both go through the lock in Observed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "TempRoot.h"
#include "Waiting.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/VnodeSource.h"

using platform_test::Observed;

namespace {

constexpr unsigned long kAll = DISPATCH_VNODE_DELETE | DISPATCH_VNODE_WRITE | DISPATCH_VNODE_EXTEND | DISPATCH_VNODE_RENAME;

// Masks are combined so that a test does not depend on how the system splits one change into
// deliveries.
struct Events {
    unsigned long seen = 0;  // every mask delivered so far, combined
    int deliveries = 0;
    bool onQueue = true;
    bool cancelled = false;
};

class VnodeSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = root.path() + "/watched";
        // Five bytes, so that an append grows the file while a one-byte overwrite leaves its size
        // alone.
        writeFile("12345");
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        // -1 means a cancel handler has taken the descriptor; closing it here as well could hit an
        // unrelated file that reused the number.
        if (fd >= 0) ::close(fd);
    }

    // An ASSERT returns from this helper only, which is why it must be void; the calling test
    // carries on after a failure here.
    void writeFile(const std::string& text, int flags = O_WRONLY | O_CREAT | O_TRUNC) {
        const int out = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
        ASSERT_GE(out, 0);
        ASSERT_EQ(::write(out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(out);
    }

    // A resumed source on `fd` whose handlers report into `events`; the fd is closed on cancel.
    std::unique_ptr<platform::VnodeSource> watch(unsigned long mask) {
        auto source = platform::VnodeSource::create(fd, mask, queue);
        // On failure `fd` is left as it is, so TearDown still closes it.
        if (!source) return nullptr;
        source->setEventHandler([this](unsigned long mask) {
            events.update([&](Events& e) {
                e.seen |= mask;
                ++e.deliveries;
                e.onQueue = e.onQueue && queue.isCurrent();
            });
        });
        // Copies the number, because `fd` is already -1 by the time this runs.
        source->setCancelHandler([this, watched = fd] {
            ::close(watched);
            events.update([](Events& e) { e.cancelled = true; });
        });
        fd = -1;  // the cancel handler owns it now
        // Last, so that both handlers are in place before the first event can arrive.
        source->resume();
        return source;
    }

    bool waitForEvents(unsigned long mask) {
        // Needs every bit of the mask: with only WRITE (0x2) seen, waiting for WRITE and EXTEND
        // (0x6) goes on.
        return events.waitFor([mask](const Events& e) { return (e.seen & mask) == mask; });
    }

    zeph::testing::TempRoot root;
    std::string path;
    int fd = -1;
    Observed<Events> events;
    // Declared last and so destroyed first: its destructor runs the tasks still queued, and those
    // may touch `events`.
    platform::SerialQueue queue{"test.vnode"};
};

TEST_F(VnodeSourceTest, MaskValuesAreThePlatformOnes) {
    EXPECT_EQ(DISPATCH_VNODE_DELETE, 0x1u);
    EXPECT_EQ(DISPATCH_VNODE_WRITE, 0x2u);
    EXPECT_EQ(DISPATCH_VNODE_EXTEND, 0x4u);
    EXPECT_EQ(DISPATCH_VNODE_RENAME, 0x20u);
}

TEST_F(VnodeSourceTest, AppendIsWriteAndExtend) {
    auto source = watch(kAll);
    ASSERT_NE(source, nullptr);
    writeFile("678", O_WRONLY | O_APPEND);
    ASSERT_TRUE(waitForEvents(DISPATCH_VNODE_WRITE | DISPATCH_VNODE_EXTEND));
    EXPECT_TRUE(events.get().onQueue);
}

TEST_F(VnodeSourceTest, OverwriteInPlaceIsWriteWithoutExtend) {
    auto source = watch(kAll);
    ASSERT_NE(source, nullptr);
    // Without O_TRUNC or O_APPEND the "9" replaces the "1" and the size stays five.
    writeFile("9", O_WRONLY);
    ASSERT_TRUE(waitForEvents(DISPATCH_VNODE_WRITE));
    EXPECT_EQ(events.get().seen & DISPATCH_VNODE_EXTEND, 0u);
}

TEST_F(VnodeSourceTest, UnlinkWhileOpenIsDelete) {
    auto source = watch(kAll);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_TRUE(waitForEvents(DISPATCH_VNODE_DELETE));
}

TEST_F(VnodeSourceTest, RenameIsRename) {
    auto source = watch(kAll);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(::rename(path.c_str(), (path + ".moved").c_str()), 0);
    ASSERT_TRUE(waitForEvents(DISPATCH_VNODE_RENAME));
}

TEST_F(VnodeSourceTest, ReplacingTheFileByRenameIsDeleteOfTheWatchedOne) {
    auto source = watch(kAll);
    ASSERT_NE(source, nullptr);
    const std::string other = root.path() + "/other";
    ASSERT_EQ(::close(::open(other.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)), 0);
    // The path lives on with the new file, but the watched one loses its only name, so this counts
    // as its deletion and not as a rename.
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    ASSERT_TRUE(waitForEvents(DISPATCH_VNODE_DELETE));
}

TEST_F(VnodeSourceTest, OnlyRequestedEventsAreDelivered) {
    auto source = watch(DISPATCH_VNODE_DELETE);
    ASSERT_NE(source, nullptr);
    // Done before the unlink, so that an unrequested write event has its chance to show up by the
    // time the delete arrives.
    writeFile("more", O_WRONLY | O_APPEND);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_TRUE(waitForEvents(DISPATCH_VNODE_DELETE));
    EXPECT_EQ(events.get().seen, DISPATCH_VNODE_DELETE);
}

TEST_F(VnodeSourceTest, HandlerMayCancelItsOwnSourceAndTheCancelHandlerRunsOnce) {
    std::unique_ptr<platform::VnodeSource> source = platform::VnodeSource::create(fd, kAll, queue);
    ASSERT_NE(source, nullptr);
    source->setEventHandler([&](unsigned long mask) {
        // Cancels while the handler is still running; the report below must go through all the
        // same.
        source->cancel();
        events.update([&](Events& e) {
            e.seen |= mask;
            ++e.deliveries;
        });
    });
    source->setCancelHandler([&, watched = fd] {
        ::close(watched);
        // Toggles rather than sets, so a second run would turn the flag back to false and be
        // noticed.
        events.update([](Events& e) { e.cancelled = !e.cancelled; });
    });
    fd = -1;
    source->resume();

    writeFile("a", O_WRONLY | O_APPEND);
    ASSERT_TRUE(events.waitFor([](const Events& e) { return e.cancelled; }));
    // Neither this append after the cancel, nor the second cancel, nor the destruction may reach a
    // handler again.
    writeFile("b", O_WRONLY | O_APPEND);
    source->cancel();
    source.reset();
    Observed<bool> drained;
    // A marker behind everything queued so far: once it has run, any stray handler call queued
    // earlier has run too and shows in the counts.
    queue.async([&] { drained.update([](bool& d) { d = true; }); });
    ASSERT_TRUE(drained.waitFor([](bool d) { return d; }));
    EXPECT_EQ(events.get().deliveries, 1);
    EXPECT_TRUE(events.get().cancelled);  // toggled exactly once
}

TEST_F(VnodeSourceTest, DestroyingTheSourceRunsTheCancelHandler) {
    auto source = watch(kAll);
    ASSERT_NE(source, nullptr);
    source.reset();
    ASSERT_TRUE(events.waitFor([](const Events& e) { return e.cancelled; }));
}

TEST_F(VnodeSourceTest, BadDescriptorGivesNoSource) {
    EXPECT_EQ(platform::VnodeSource::create(-1, kAll, queue), nullptr);
    int pipeEnds[2];
    // Closing both ends leaves a number that was valid a moment ago, a different case from -1.
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    EXPECT_EQ(platform::VnodeSource::create(pipeEnds[0], kAll, queue), nullptr);
}

}  // namespace
