#include "BatchCollation.h"

#include <algorithm>

namespace gliner2 {

namespace mx = mlx::core;

PreprocessedBatch collateBatch(const std::vector<TransformedRecord>& records) {
    if (records.empty()) {
        return PreprocessedBatch::empty();
    }
    std::size_t longest = 0;
    for (const TransformedRecord& record : records) {
        longest = std::max(longest, record.inputIds.size());
    }
    std::vector<TokenId> ids;
    std::vector<TokenId> mask;
    ids.reserve(records.size() * longest);
    mask.reserve(records.size() * longest);
    for (const TransformedRecord& record : records) {
        const std::size_t padding = longest - record.inputIds.size();
        ids.insert(ids.end(), record.inputIds.begin(), record.inputIds.end());
        ids.insert(ids.end(), padding, 0);
        mask.insert(mask.end(), record.inputIds.size(), 1);
        mask.insert(mask.end(), padding, 0);
    }
    const mx::Shape shape{static_cast<int>(records.size()), static_cast<int>(longest)};
    PreprocessedBatch batch{.inputIds = mx::array(ids.begin(), shape, mx::int32),
                            .attentionMask = mx::array(mask.begin(), shape, mx::int32)};
    for (const TransformedRecord& record : records) {
        batch.mappedIndices.push_back(record.mappedIndices);
        batch.schemaCounts.push_back(record.numSchemas());
        batch.originalLengths.push_back(record.inputIds.size());
        batch.structureLabels.push_back(record.structureLabels);
        batch.taskTypes.push_back(record.taskTypes);
        batch.textTokens.push_back(record.textTokens);
        batch.schemaTokensList.push_back(record.schemaTokensList);
        batch.startMappings.push_back(record.startTokenIdx);
        batch.endMappings.push_back(record.endTokenIdx);
        batch.originalTexts.push_back(record.text);
        batch.originalSchemas.push_back(record.schema);
    }
    return batch;
}

}  // namespace gliner2
