// AwkwardObservations.h: a day of observations that makes time windows hard for readers that date
// an observation by its frame's time when the frame row exists, else by its own time. It holds
// observations without a frame, with a frame row that is gone, sharing a frame, with a frame up to
// two hours earlier or later than themselves or on a shared instant; many rows on the same few
// instants; row ids that do not follow time (rows are inserted in shuffled order); deleted
// observations and frames, and a reused row id. Descriptions come from a small vocabulary, so
// full-text scores tie often: "work" is in nearly every description, "review" in about a third,
// "zanzibar" in one in nine; some descriptions are NULL or blank, some application lists are not
// JSON, some rows belong to a recording.
#pragma once

#include <OrvalenTestSupport/RecorderDatabase.h>

#include <cstdint>
#include <vector>

namespace orvalen::testing {

struct AwkwardObservations {
    double start = 0;  // the day's first instant; every time lies within a few hours of the day
    double end = 0;
    // The instants that several rows share, the best window edges for a test.
    std::vector<double> sharedInstants;
};

// Fills the database (in one transaction) with about `count` observations.
AwkwardObservations fillAwkwardObservations(const RecorderDatabase& database, std::uint32_t seed, int count);

}  // namespace orvalen::testing
