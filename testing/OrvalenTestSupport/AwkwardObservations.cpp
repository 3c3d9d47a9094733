#include "AwkwardObservations.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <random>
#include <string>

namespace orvalen::testing {

namespace {

constexpr double kDayStart = 1775000000;
constexpr double kDay = 86400;

constexpr std::array kDescriptions = {
    "work on the parser",          "review work in Code",   "work", "Review work on the build",
    "work while mapping zanzibar", "work on release notes", "   ",  "planning work",
    "review of work items",
};
constexpr std::array kApps = {R"(["Code","Terminal"])", R"(["code"])", R"(["Firefox"])", "not json", R"([])"};
constexpr std::array kKinds = {"tool", "app", "person"};
constexpr std::array kValues = {"git", "Git", "Xcode", "Ana", "docker"};

enum class FrameCase { none, gone, shared, earlier, later, same };

}  // namespace

AwkwardObservations fillAwkwardObservations(const RecorderDatabase& database, std::uint32_t seed, int count) {
    std::mt19937 random(seed);
    const auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
    AwkwardObservations fixture{kDayStart, kDayStart + kDay, {}};
    for (int i = 0; i < 12; ++i) {
        fixture.sharedInstants.push_back(kDayStart + std::uniform_real_distribution<double>(0, kDay)(random));
    }
    std::uniform_real_distribution<double> anyTime(kDayStart, kDayStart + kDay);
    std::uniform_real_distribution<double> lead(1, 7200);

    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);  // row ids do not follow time

    database.exec("BEGIN");
    std::optional<std::string> previousFrame;
    for (const int i : order) {
        const std::string id = "o" + std::to_string(i);
        const double own =
            chance(20) ? fixture.sharedInstants[random() % fixture.sharedInstants.size()] : anyTime(random);
        std::optional<std::string> frameId = "f" + std::to_string(i);
        switch (static_cast<FrameCase>(random() % 6)) {
            case FrameCase::none:
                frameId.reset();
                break;
            case FrameCase::gone:
                break;
            case FrameCase::shared:
                if (previousFrame) {
                    frameId = previousFrame;
                    break;
                }
                [[fallthrough]];
            case FrameCase::earlier:
                database.insertFrame(*frameId, own - lead(random), static_cast<int>(random() % 2));
                break;
            case FrameCase::later:
                database.insertFrame(*frameId,
                                     chance(30) ? fixture.sharedInstants[random() % 12] : own + lead(random));
                break;
            case FrameCase::same:
                database.insertFrame(*frameId, own);
                break;
        }
        if (frameId) {
            previousFrame = frameId;
        }
        const std::optional<std::string> description =
            chance(5) ? std::nullopt
                      : std::optional<std::string>(kDescriptions[random() % kDescriptions.size()]);
        const std::optional<std::string> recording =
            chance(5) ? std::optional<std::string>("rec")
                      : (chance(5) ? std::optional<std::string>("") : std::nullopt);
        database.insertObservation(
            id, frameId, own, description,
            chance(5) ? std::nullopt : std::optional<std::string>(kApps[random() % kApps.size()]),
            chance(50) ? std::optional<std::string>("/img/" + id) : std::nullopt, recording);
        const int entities = static_cast<int>(random() % 4);
        for (int e = 0; e < entities; ++e) {
            database.insertEntity(id, kKinds[random() % kKinds.size()], kValues[random() % kValues.size()]);
        }
    }
    database.insertEntity("o-gone", "tool", "git");  // its observation never existed
    database.exec("COMMIT");

    // Deleted rows, then the newest row deleted and its row id handed out again.
    database.exec("DELETE FROM observations WHERE seq % 17 = 3");
    database.exec("DELETE FROM frames WHERE rowid % 19 = 5");
    database.exec("DELETE FROM observations WHERE seq = (SELECT MAX(seq) FROM observations)");
    database.insertObservation("o-reused", "f-late", kDayStart + 60, "work on the reused row id");
    database.insertFrame("f-late", kDayStart + kDay - 60);
    return fixture;
}

}  // namespace orvalen::testing
