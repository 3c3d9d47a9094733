// ChangeNotifierTests.cpp: the view models' change notifications: batches deliver each property
// once after the outermost batch, and observations may start and end while observers are told,
// without a call to an observation that has ended.
#include <ConsolePages/ChangeNotifier.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace orvalen::console {
namespace {

enum class Field { a, b, c };
using Notifier = ChangeNotifier<Field>;

TEST(ChangeNotifier, BatchesDeliverEachPropertyOnceInFirstChangeOrder) {
    Notifier notifier;
    std::vector<Field> heard;
    const auto subscription = notifier.observe([&](Field field) { heard.push_back(field); });
    {
        const Notifier::Batch outer(notifier);
        notifier.changed(Field::b);
        {
            const Notifier::Batch inner(notifier);
            notifier.changed(Field::a);
            notifier.changed(Field::b);
        }
        EXPECT_TRUE(heard.empty()) << "the inner batch does not flush";
        notifier.changed(Field::a);
    }
    EXPECT_EQ(heard, (std::vector<Field>{Field::b, Field::a}));
    notifier.changed(Field::c);
    EXPECT_EQ(heard.back(), Field::c) << "outside a batch a change is told at once";
}

TEST(ChangeNotifier, AnObservationEndedDuringANotificationIsNotCalledAgain) {
    Notifier notifier;
    std::vector<int> calls;
    std::optional<Notifier::Subscription> second;
    Notifier::Subscription first = notifier.observe([&](Field) {
        calls.push_back(1);
        second.reset();  // as a page that the root view discards
    });
    second = notifier.observe([&](Field) { calls.push_back(2); });
    notifier.changed(Field::a);
    EXPECT_EQ(calls, (std::vector<int>{1}));
}

TEST(ChangeNotifier, AnObserverMayEndItsOwnObservationAndChangeAgain) {
    Notifier notifier;
    std::vector<Field> heard;
    auto own = std::make_unique<Notifier::Subscription>();
    *own = notifier.observe([&](Field field) {
        heard.push_back(field);
        own.reset();  // destroys the observer that is running
        notifier.changed(Field::c);
    });
    std::vector<Field> other;
    const auto watcher = notifier.observe([&](Field field) { other.push_back(field); });
    notifier.changed(Field::a);
    EXPECT_EQ(heard, (std::vector<Field>{Field::a}));
    EXPECT_EQ(other, (std::vector<Field>{Field::c, Field::a})) << "the nested change is told first";
}

TEST(ChangeNotifier, ASubscriptionMayOutliveItsNotifierAndMoves) {
    Notifier::Subscription kept;
    int calls = 0;
    {
        Notifier notifier;
        Notifier::Subscription made = notifier.observe([&](Field) { ++calls; });
        kept = std::move(made);
        notifier.changed(Field::a);
    }
    EXPECT_EQ(calls, 1);
    kept.cancel();  // the notifier is gone: nothing to do, nothing to crash
}

}  // namespace
}  // namespace orvalen::console
