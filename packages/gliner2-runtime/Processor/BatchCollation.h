// BatchCollation.h: turns the records of one encoder call into one PreprocessedBatch. The ids are
// right-padded with 0 (the "[PAD]" id every GLiNER2 vocabulary uses; it is not looked up) to the
// longest record, and each matrix is built from one flat list with one array construction, on
// mlx's default stream. Never fails on records that SchemaTransformer::transform produces.
#pragma once

#include <Processor/PreprocessedBatch.h>
#include <Processor/TransformedRecord.h>

#include <vector>

namespace gliner2 {

// No records give PreprocessedBatch::empty().
PreprocessedBatch collateBatch(const std::vector<TransformedRecord>& records);

}  // namespace gliner2
