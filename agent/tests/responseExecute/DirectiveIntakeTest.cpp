// The directive queue's bound: refusals give way oldest first, checked directives are never
// dropped and make the reader wait instead, and a close ends every wait.

#include "responseExecute/DirectiveIntake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;
// The limit for waits that are expected to end. It is generous because it costs time only when a
// test fails.
constexpr auto kWait = 20s;

// What makes an entry a checked one is that directive is set. bytes is the size charged against
// the bound; it is stated by the caller here and not measured from the content.
DirectiveWork checked(const std::string& id, std::size_t bytes = 10) {
    DirectiveWork work;
    work.directive = Edr::EventResponse{};
    work.directive->action_id = id;
    work.bytes = bytes;
    return work;
}

// Leaves directive unset, which marks the entry as a refusal and so as one that may be dropped.
DirectiveWork refused(const std::string& id, std::size_t bytes = 10) {
    DirectiveWork work;
    work.refusal.action_id = id;
    work.bytes = bytes;
    return work;
}

std::string idOf(const DirectiveWork& work) { return work.directive ? work.directive->action_id : work.refusal.action_id; }

// Asks for the size before each pop, because a pop on an empty open queue would wait. This holds
// while no other thread is taking entries.
std::vector<std::string> drain(DirectiveIntake& intake) {
    std::vector<std::string> ids;
    while (intake.size() > 0) ids.push_back(idOf(*intake.pop()));
    return ids;
}

TEST(DirectiveIntake, AtTheBoundTheOldestRefusalGivesWay) {
    struct Case {
        const char* name;
        DirectiveIntake::Bound bound;
        std::vector<DirectiveWork> pushed;
        std::vector<std::string> left;
        std::uint64_t dropped;
    };
    std::vector<Case> cases;
    // With room for three, r1, c1 and r2 fill the queue. r3 then pushes out r1, and r4 pushes out
    // r2 although c1 is older, which leaves c1, r3, r4 and two drops.
    cases.push_back({"entries", {3, 1000}, {}, {"c1", "r3", "r4"}, 2});
    cases.back().pushed.push_back(refused("r1"));
    cases.back().pushed.push_back(checked("c1"));
    cases.back().pushed.push_back(refused("r2"));
    cases.back().pushed.push_back(refused("r3"));
    cases.back().pushed.push_back(refused("r4"));
    // Entries are 10 bytes each and the limit is 25: r1 and r2 make 20, c1 would make 30, so r1
    // goes and 20 remain.
    cases.push_back({"bytes", {100, 25}, {}, {"r2", "c1"}, 1});
    cases.back().pushed.push_back(refused("r1"));
    cases.back().pushed.push_back(refused("r2"));
    cases.back().pushed.push_back(checked("c1"));
    // The 50-byte entry can never fit within 5, so it is let in once the queue is empty; otherwise
    // its push would wait without end.
    cases.push_back({"one entry larger than the bytes goes into an empty queue", {10, 5}, {}, {"big"}, 1});
    cases.back().pushed.push_back(refused("r1", 1));
    cases.back().pushed.push_back(checked("big", 50));
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirectiveIntake intake(c.bound);
        for (DirectiveWork& work : c.pushed) EXPECT_NE(intake.push(std::move(work)), DirectiveIntake::Pushed::Closed);
        EXPECT_EQ(intake.droppedRefusals(), c.dropped);
        EXPECT_EQ(drain(intake), c.left);
    }
}

TEST(DirectiveIntake, AQueueFullOfCheckedDirectivesHoldsTheReaderUntilThereIsRoom) {
    DirectiveIntake intake({2, 1000});
    intake.push(checked("c1"));
    intake.push(checked("c2"));
    // Pushed from another thread because the call blocks. The newcomer is itself a refusal, yet
    // with no older refusal to drop it waits and is not discarded.
    auto third = std::async(std::launch::async, [&] { return intake.push(refused("r1")); });
    EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(idOf(*intake.pop()), "c1");
    ASSERT_EQ(third.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(third.get(), DirectiveIntake::Pushed::Queued);
    EXPECT_EQ(drain(intake), (std::vector<std::string>{"c2", "r1"}));
    EXPECT_EQ(intake.droppedRefusals(), 0u);
}

TEST(DirectiveIntake, CloseEndsBothWaitsAndKeepsTheEntries) {
    DirectiveIntake intake({1, 1000});
    intake.push(checked("c1"));
    // The close below may come before this push starts or while it waits; the result must be
    // Closed either way, so no pause is needed between them.
    auto held = std::async(std::launch::async, [&] { return intake.push(checked("c2")); });
    intake.close();
    ASSERT_EQ(held.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(held.get(), DirectiveIntake::Pushed::Closed);
    // A closed queue gives out nothing even though c1 is still in it. After the reopen c1 comes
    // back, while c2, refused by the close, was never queued.
    EXPECT_FALSE(intake.pop().has_value());
    intake.reopen();
    EXPECT_EQ(drain(intake), (std::vector<std::string>{"c1"}));
}

}  // namespace
