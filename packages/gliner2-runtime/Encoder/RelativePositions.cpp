#include "RelativePositions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace gliner2::encoder {

namespace {

// bucket(d) for every distance d in −(seqLen − 1) … seqLen − 1, at index d + seqLen − 1.
std::vector<int> bucketsByDistance(int seqLen, int positionBuckets, int maxPosition) {
    std::vector<int> buckets(2 * static_cast<std::size_t>(seqLen) - 1);
    for (int distance = -(seqLen - 1); distance <= seqLen - 1; ++distance) {
        buckets[static_cast<std::size_t>(distance + seqLen - 1)] =
            logBucket(distance, positionBuckets, maxPosition);
    }
    return buckets;
}

// An [seqLen, seqLen] array whose entry [i][j] is valueOfDistance(i − j).
template <typename ValueOfDistance>
mx::array byDistance(int seqLen, ValueOfDistance valueOfDistance) {
    std::vector<std::int32_t> values(static_cast<std::size_t>(seqLen) * seqLen);
    for (int query = 0; query < seqLen; ++query) {
        for (int key = 0; key < seqLen; ++key) {
            values[static_cast<std::size_t>(query) * seqLen + key] = valueOfDistance(query - key);
        }
    }
    return mx::array(values.begin(), {seqLen, seqLen}, mx::int32);
}

}  // namespace

int logBucket(int relativeDistance, int positionBuckets, int maxPosition) {
    const int mid = positionBuckets / 2;
    const int magnitude = std::abs(relativeDistance);
    if (magnitude <= mid) {
        return relativeDistance;
    }
    // The same float operations, in the same order, for the scale and for each distance: at the
    // distance M − 1 the ratio is then exactly 1, and its bucket exactly mid − 1 + mid.
    const float scale = std::log(static_cast<float>(maxPosition - 1) / static_cast<float>(mid));
    const float logPosition = std::ceil(std::log(static_cast<float>(magnitude) / static_cast<float>(mid)) /
                                        scale * static_cast<float>(mid - 1)) +
                              static_cast<float>(mid);
    const int bucket = static_cast<int>(logPosition);
    return relativeDistance < 0 ? -bucket : bucket;
}

mx::array makeLogBucketPosition(int seqLen, int positionBuckets, int maxPosition) {
    const std::vector<int> buckets = bucketsByDistance(seqLen, positionBuckets, maxPosition);
    return byDistance(seqLen,
                      [&](int distance) { return buckets[static_cast<std::size_t>(distance + seqLen - 1)]; });
}

RelativeAttentionIndex makeRelativeAttentionIndex(int seqLen, int positionBuckets, int maxPosition,
                                                  int tableRows) {
    const std::vector<int> buckets = bucketsByDistance(seqLen, positionBuckets, maxPosition);
    const auto row = [&](int unclipped) { return std::clamp(unclipped, 0, tableRows - 1); };
    // Buckets grow with the distance's magnitude, so the farthest distances bound the rows read.
    const int widest = buckets.back();
    const int firstRow = row(positionBuckets - widest);
    const int lastRow = row(positionBuckets + widest);
    const auto bucketOf = [&](int distance) {
        return buckets[static_cast<std::size_t>(distance + seqLen - 1)];
    };
    return {firstRow, lastRow - firstRow + 1,
            byDistance(seqLen,
                       [&](int distance) { return row(bucketOf(distance) + positionBuckets) - firstRow; }),
            byDistance(seqLen,
                       [&](int distance) { return row(positionBuckets - bucketOf(distance)) - firstRow; })};
}

}  // namespace gliner2::encoder
