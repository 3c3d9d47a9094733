// ReferenceEntities.h: what the float64 reference finds in texts with an entity schema, flattened to
// one list of entities per text, for the suites that check the recorder's entity extraction end to
// end (the extractor, the backfiller, the pipeline harness) against an independent computation.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvalen::testing {

struct ReferenceEntity {
    std::string label;  // as asked for, spaces and all
    std::string text;
    double confidence = 0;
};

struct ReferenceEntityExtraction {
    std::vector<ReferenceEntity> entities;  // labels in name order, each label's spans in result order
    double closestDecision = 0;             // how near the closest decision came to flipping
};

// The entity extraction of each text on the checkpoint in `folder`: `labels` in order at `threshold`,
// with confidences and without offsets. Writes its case files into `workFolder`.
std::vector<ReferenceEntityExtraction> referenceEntityExtractions(const std::filesystem::path& folder,
                                                                  const std::vector<std::string>& texts,
                                                                  const std::vector<std::string>& labels,
                                                                  double threshold,
                                                                  const std::filesystem::path& workFolder);

}  // namespace orvalen::testing
