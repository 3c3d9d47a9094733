// RelativePositions.h: DeBERTa's log-bucketed relative positions and the gather indices its two
// relative attention terms use.
//
// For query position i and key position j, rel = i − j. With mid = k/2 (k buckets, M max position):
// distances of magnitude up to mid keep their value; longer ones become
//   sign(rel) · (ceil(log(|rel| / mid) / log((M − 1) / mid) · (mid − 1)) + mid),
// every step in 32-bit floats as the checkpoint was trained. For k = 256, M = 512: 150 → 143,
// 200 → 169, 255 → 192, 300 → 207, 400 → 233, 600 → 270.
#pragma once

#include <Layers/Module.h>

namespace gliner2::encoder {

namespace mx = mlx::core;

// The bucket of one relative distance.
int logBucket(int relativeDistance, int positionBuckets, int maxPosition);

// [seqLen, seqLen] 32-bit integers: entry [i][j] is logBucket(i − j).
mx::array makeLogBucketPosition(int seqLen, int positionBuckets, int maxPosition);

// The relative-table rows each pair of positions reads, for one sequence length:
//   content-to-position [i][j] = clip(bucket(i − j) + k, 0, P − 1)
//   position-to-content [i][j] = clip(k − bucket(i − j), 0, P − 1)
// with P the table's row count. Only rows firstRow … firstRow + rowCount − 1 are ever read (the
// buckets of the distances this length has), so the indices are given relative to firstRow and the
// attention projects only those rows: exact, and for short texts a fraction of the table.
struct RelativeAttentionIndex {
    int firstRow;
    int rowCount;
    mx::array contentToPosition;  // [seqLen, seqLen] int32, minus firstRow
    mx::array positionToContent;  // [seqLen, seqLen] int32, minus firstRow
};

RelativeAttentionIndex makeRelativeAttentionIndex(int seqLen, int positionBuckets, int maxPosition,
                                                  int tableRows);

}  // namespace gliner2::encoder
