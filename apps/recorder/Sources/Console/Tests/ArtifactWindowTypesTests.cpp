// ArtifactWindowTypesTests.cpp: the work-summary window's types: formats and time ranges found by
// their exact raw texts, selections equal by page and identifier, and the window's view model over
// a real migrated database's artifact and topic-block stores, telling its observers of each change.
#include <ConsolePages/NavigationSelection.h>
#include <Console/OrvalenWindowController.h>
#include <ConsolePages/OrvalenWindowViewModel.h>

#include <Store/ArtifactStore.sqlite.adapter.h>
#include <TopicBlocks/TopicBlockStore.sqlite.adapter.h>

#include <OrvalenTestSupport/RecorderDatabase.h>
#include <OrvalenTestSupport/RunBlocking.h>
#include <OrvalenTestSupport/TemporaryHome.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace orvalen::console {
namespace {

using orvalen::testing::runBlocking;
using GenerateTimeRange = OrvalenWindowViewModel::GenerateTimeRange;
using WindowProperty = OrvalenWindowViewModel::Property;

TEST(ArtifactWindowTypes, FormatsAndTimeRangesMatchTheirRawTextExactly) {
    struct FormatCase {
        const char* text;
        std::optional<store::ArtifactFormat> expected;
    };
    const FormatCase formats[] = {
        {"standup", store::ArtifactFormat::standup},
        {"card", store::ArtifactFormat::card},
        {"narrative", store::ArtifactFormat::narrative},
        {"Standup", std::nullopt},
        {"STANDUP", std::nullopt},
        {" card", std::nullopt},
        {"", std::nullopt},
    };
    for (const FormatCase& c : formats) {
        EXPECT_EQ(store::artifactFormatFromRawValue(c.text), c.expected) << '"' << c.text << '"';
    }

    struct RangeCase {
        const char* text;
        std::optional<GenerateTimeRange> expected;
    };
    const RangeCase ranges[] = {
        {"Today", GenerateTimeRange::today},
        {"Yesterday", GenerateTimeRange::yesterday},
        {"This Week", GenerateTimeRange::thisWeek},
        {"this week", std::nullopt},
        {"today", std::nullopt},
        {"This  Week", std::nullopt},
        {"thisWeek", std::nullopt},
        {"", std::nullopt},
    };
    for (const RangeCase& c : ranges) {
        EXPECT_EQ(OrvalenWindowViewModel::timeRangeFromRawValue(c.text), c.expected) << '"' << c.text << '"';
    }
    std::vector<std::string_view> listed;
    for (const GenerateTimeRange range : OrvalenWindowViewModel::kAllTimeRanges) {
        listed.push_back(rawValue(range));
    }
    EXPECT_EQ(listed, (std::vector<std::string_view>{"Today", "Yesterday", "This Week"}));
}

TEST(ArtifactWindowTypes, SelectionsAreEqualByPageAndArtifactIdentifier) {
    EXPECT_EQ(NavigationSelection::artifact("a-1"), NavigationSelection::artifact("a-1"));
    EXPECT_NE(NavigationSelection::artifact("a-1"), NavigationSelection::artifact("a-2"));
    EXPECT_NE(NavigationSelection::artifact("a-1"), NavigationSelection::generate());
    EXPECT_NE(NavigationSelection::artifact(""), NavigationSelection::generate())
        << "an empty identifier too";
    EXPECT_EQ(NavigationSelection::licenses(), NavigationSelection::licenses());

    const std::unordered_set<NavigationSelection> distinct{
        NavigationSelection::generate(),      NavigationSelection::artifact("a-1"),
        NavigationSelection::artifact("a-1"), NavigationSelection::artifact("a-2"),
        NavigationSelection::artifact(""),    NavigationSelection::agents(),
        NavigationSelection::settings(),      NavigationSelection::licenses(),
        NavigationSelection::settings(),
    };
    EXPECT_EQ(distinct.size(), 7u);
    EXPECT_TRUE(distinct.contains(NavigationSelection::artifact("a-2")));
    EXPECT_FALSE(distinct.contains(NavigationSelection::artifact("a-3")));
}

// Text generation is never called by these types; a reply that says so shows up if it ever is.
class UnusedTextGeneration final : public analysis::TextGenerationPort {
public:
    asio::awaitable<std::string> generate(std::string, int) override { co_return "not expected"; }
};

// The window's view model over the recorder's real stores on one migrated database.
class OrvalenWindowViewModelTest : public ::testing::Test {
protected:
    void TearDown() override {
        runBlocking(context, artifactStore.close());
        runBlocking(context, topicBlocks.close());
    }

    orvalen::testing::TemporaryHome home;
    std::filesystem::path databasePath = home.orvalenFolder() / "orvalen.db";
    orvalen::testing::RecorderDatabase database{databasePath};
    asio::io_context context;
    store::SQLiteArtifactStore artifactStore{context.get_executor(), databasePath};
    topicblocks::SQLiteTopicBlockStore topicBlocks{context.get_executor(), databasePath};
    UnusedTextGeneration inference;
    OrvalenWindowViewModel model{artifactStore, GenerateArtifact{inference, topicBlocks, artifactStore}};
};

TEST_F(OrvalenWindowViewModelTest, StartsOnTheGeneratorWithNothingUnderWay) {
    EXPECT_EQ(model.navigation(), NavigationSelection::generate());
    EXPECT_TRUE(model.artifacts().empty());
    EXPECT_FALSE(model.isGenerating());
    EXPECT_EQ(model.generationError(), std::nullopt);
    EXPECT_EQ(model.selectedFormat(), store::ArtifactFormat::standup);
    EXPECT_EQ(model.selectedRange(), GenerateTimeRange::today);
    EXPECT_FALSE(model.isAmending());
    EXPECT_EQ(model.amendmentText(), "");
    EXPECT_EQ(model.amendedArtifactId(), std::nullopt);
    EXPECT_EQ(&model.artifactStore(), &artifactStore);
    EXPECT_EQ(&model.generator().tbStore, &topicBlocks);
    EXPECT_EQ(&model.generator().artifactStore, &artifactStore);
    EXPECT_EQ(&model.generator().inference, &inference);
    EXPECT_EQ(model.compactor(), nullptr);

    const OrvalenWindowController controller(model);
    EXPECT_EQ(controller.window, nullptr) << "no window is built for it";
    EXPECT_EQ(&controller.viewModel, &model);
}

TEST_F(OrvalenWindowViewModelTest, ListsStoredArtifactsNewestFirstWithTheirFormats) {
    runBlocking(context,
                artifactStore.save("A1", store::ArtifactFormat::card, "# Card", R"(["tb-1"])", "rec"));
    database.exec("UPDATE artifacts SET created_at = '2026-12-01 09:00:00' WHERE id = 'A1'");
    runBlocking(context, artifactStore.save("A2", store::ArtifactFormat::narrative, "Story", "[]", "rec"));
    database.exec("UPDATE artifacts SET created_at = '2026-12-02 09:00:00' WHERE id = 'A2'");

    std::vector<WindowProperty> changes;
    const auto subscription =
        model.observe([&changes](WindowProperty property) { changes.push_back(property); });
    model.setArtifacts(runBlocking(context, artifactStore.fetchRecent(10)));
    ASSERT_EQ(model.artifacts().size(), 2u);
    EXPECT_EQ(model.artifacts()[0].id, "A2");
    EXPECT_EQ(model.artifacts()[0].format, store::ArtifactFormat::narrative);
    EXPECT_EQ(model.artifacts()[1].sourceBlockIds, std::vector<std::string>{"tb-1"});
    model.setNavigation(NavigationSelection::artifact(model.artifacts()[1].id));
    EXPECT_EQ(model.navigation(), NavigationSelection::artifact("A1"));
    EXPECT_EQ(changes, (std::vector<WindowProperty>{WindowProperty::artifacts, WindowProperty::navigation}));
}

TEST_F(OrvalenWindowViewModelTest, EachSetterTellsItsOwnChangeAndOnlyARealOne) {
    std::vector<WindowProperty> changes;
    const auto subscription =
        model.observe([&changes](WindowProperty property) { changes.push_back(property); });

    // Values equal to the current ones: nothing to tell.
    model.setNavigation(NavigationSelection::generate());
    model.setIsGenerating(false);
    model.setGenerationError(std::nullopt);
    model.setSelectedFormat(store::ArtifactFormat::standup);
    model.setSelectedRange(GenerateTimeRange::today);
    model.setIsAmending(false);
    model.setAmendmentText("");
    model.setAmendedArtifactId(std::nullopt);
    EXPECT_TRUE(changes.empty());

    model.setNavigation(NavigationSelection::licenses());
    model.setIsGenerating(true);
    model.setGenerationError("The model is not ready");
    model.setSelectedFormat(store::ArtifactFormat::card);
    model.setSelectedRange(GenerateTimeRange::thisWeek);
    model.setIsAmending(true);
    model.setAmendmentText("Mention the review");
    model.setAmendedArtifactId("A1");
    model.setGenerationError(std::string());  // an empty message is a message, not none
    EXPECT_EQ(changes,
              (std::vector<WindowProperty>{WindowProperty::navigation, WindowProperty::isGenerating,
                                           WindowProperty::generationError, WindowProperty::selectedFormat,
                                           WindowProperty::selectedRange, WindowProperty::isAmending,
                                           WindowProperty::amendmentText, WindowProperty::amendedArtifactId,
                                           WindowProperty::generationError}));
    EXPECT_EQ(model.generationError(), std::optional<std::string>(""));
    EXPECT_EQ(model.selectedRange(), GenerateTimeRange::thisWeek);
    EXPECT_EQ(model.amendedArtifactId(), std::optional<std::string>("A1"));
}

}  // namespace
}  // namespace orvalen::console
