// Merged streams subscribe on their first listener and let go on their last.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "app/model/stream_group.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

// Follows one merged group through a full cycle: idle, first listener, two listeners, none, then a
// new listener.
TEST(StreamGroupLiteTest, SubscribesLazilyForwardsInOrderAndSubscribesAgain) {
    Broadcast<bool> stopped;
    Broadcast<QString> feature;
    auto merged = StreamGroupLite<QString>::merge(
        {StreamGroupLite<QString>::from<bool>(stopped, [](const bool& on) { return QStringLiteral("stopped=%1").arg(on); }),
         StreamGroupLite<QString>::from<QString>(feature, [](const QString& word) { return "feature=" + word; })});
    // Merging alone must not touch the sources.
    EXPECT_FALSE(merged->subscribed());
    EXPECT_EQ(stopped.listenerCount(), 0u);

    QStringList heard;
    auto first = merged->listen([&](const QString& event) { heard << "a " + event; });
    EXPECT_TRUE(merged->subscribed());
    EXPECT_EQ(stopped.listenerCount(), 1u);
    EXPECT_EQ(feature.listenerCount(), 1u);
    {
        // This subscription ends with the block. That is why "stopped=1" below is heard by "a"
        // only, while "feature=1" reaches both listeners in the order they joined.
        auto second = merged->listen([&](const QString& event) { heard << "b " + event; });
        EXPECT_EQ(stopped.listenerCount(), 1u);  // one subscription per source, however many listen
        feature.send("1");
    }
    stopped.send(true);
    EXPECT_EQ(heard, (QStringList{"a feature=1", "b feature=1", "a stopped=1"}));

    // The last listener leaving drops both source subscriptions, not just the listener itself.
    first.cancel();
    EXPECT_FALSE(merged->subscribed());
    EXPECT_EQ(stopped.listenerCount(), 0u);
    EXPECT_EQ(feature.listenerCount(), 0u);
    feature.send("0");  // nobody hears it

    auto again = merged->listen([&](const QString& event) { heard << "c " + event; });
    EXPECT_EQ(feature.listenerCount(), 1u);
    feature.send("0");
    EXPECT_EQ(heard.last(), "c feature=0");
    // Three lines from before the cancel plus this one. The "0" sent while nobody listened was
    // neither recorded nor replayed to the new listener.
    EXPECT_EQ(heard.size(), 4);
}

TEST(StreamGroupLiteTest, ASubscriptionOutlivingTheGroupIsHarmless) {
    Broadcast<int> numbers;
    // Declared outside the block so that it outlives the group it came from.
    StreamGroupLite<int>::Subscription kept;
    {
        auto merged = StreamGroupLite<int>::merge({StreamGroupLite<int>::from<int>(numbers, [](const int& n) { return n; })});
        kept = merged->listen([](const int&) {});
        EXPECT_EQ(numbers.listenerCount(), 1u);
    }
    EXPECT_EQ(numbers.listenerCount(), 0u);  // the group took its source subscriptions with it
    // Cancelling after the group is gone must not reach into it. There is no value to compare; the
    // call just has to return.
    kept.cancel();
}

}  // namespace
