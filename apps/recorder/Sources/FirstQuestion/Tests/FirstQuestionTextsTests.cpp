// FirstQuestionTextsTests.cpp: the answer's evidence items and time span in given zones and
// locales. ICU writes a narrow no-break space (U+202F) before AM and PM.
#include <FirstQuestion/FirstQuestionTexts.h>

#include <gtest/gtest.h>

namespace orvalen::status {
namespace {

using recentworktimeline::TimelineObservation;

constexpr double kMorning = 1797413220;    // 2026-12-16T09:27:00Z
constexpr double kAfternoon = 1797430020;  // 2026-12-16T14:07:00Z
constexpr double kEvening = 1797437220;    // 2026-12-16T16:07:00Z
constexpr double kNextDay = 1797500000;    // 2026-12-17T09:33:20Z

TEST(FirstQuestionTexts, ListsEachObservationWithItsDateTimeAndApps) {
    const FirstQuestionTexts texts("America/New_York", "en_US");
    const std::vector<TimelineObservation> observations = {
        {"obs-1", kAfternoon, "Editing the parser", {"VS Code", "Terminal"}, std::nullopt, std::nullopt},
        {"obs-2", kNextDay, "Reading", {}, "/frames/a.jpg", "[]"},
    };
    EXPECT_EQ(texts.evidenceItems(observations),
              (std::vector<FirstQuestionEvidenceItem>{
                  {"obs-1", "12/16/26, 9:07\u202fAM", "Editing the parser", "Apps: VS Code, Terminal"},
                  {"obs-2", "12/17/26, 4:33\u202fAM", "Reading", ""},
              }));
}

TEST(FirstQuestionTexts, SaysSinceWithinOneLocalDayAndBetweenAcrossDays) {
    struct Case {
        const char* name;
        const char* zone;
        const char* locale;
        std::optional<double> from;
        std::optional<double> to;
        const char* expected;
    };
    const Case cases[] = {
        {"one day", "America/New_York", "en_US", kMorning, kAfternoon, "since 4:27\u202fAM"},
        {"one day in German", "Europe/Berlin", "de_DE", kMorning, kAfternoon, "since 10:27"},
        {"two days", "Europe/Berlin", "de_DE", kAfternoon, kNextDay,
         "between 16.12.26, 15:07 and 17.12.26, 10:33"},
        {"one day in New York", "America/New_York", "en_US", kAfternoon, kEvening, "since 9:07\u202fAM"},
        {"the same instants are two days in Tokyo", "Asia/Tokyo", "en_GB", kAfternoon, kEvening,
         "between 16/12/2026, 23:07 and 17/12/2026, 01:07"},
        {"no start", "UTC", "en_US", std::nullopt, kAfternoon, ""},
        {"no end", "UTC", "en_US", kMorning, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FirstQuestionTexts(c.zone, c.locale).formatTimeSpan(c.from, c.to), c.expected);
    }
}

TEST(FirstQuestionTexts, MakesTheCachedAnswerOfAnAnswer) {
    const OnboardingRecentWorkAnswer answer{
        "What was I working on before this?",
        "Edited the parser",
        {{"obs-1", kAfternoon, "Editing the parser", {}, std::nullopt, std::nullopt}},
        kAfternoon - 120,
        kAfternoon + 180,
    };
    EXPECT_EQ(FirstQuestionTexts("UTC", "en_GB").cachedAnswer(answer),
              (CachedFirstQuestionAnswer{"What was I working on before this?",
                                         "Edited the parser",
                                         {{"obs-1", "16/12/2026, 14:07", "Editing the parser", ""}},
                                         "since 14:05"}));
}

}  // namespace
}  // namespace orvalen::status
