// GenerateArtifact.h: what generating a work summary draws on: the model's text generation, the
// topic blocks the summary is made from, and the artifact store it is saved to. It only names the
// three; no generation is built on it yet. The three outlive the value.
#pragma once

#include <Analysis/TextGeneration.port.h>
#include <Store/ArtifactStore.port.h>
#include <TopicBlocks/TopicBlockStore.port.h>

namespace orvalen::console {

struct GenerateArtifact {
    analysis::TextGenerationPort& inference;
    topicblocks::TopicBlockStore& tbStore;
    store::ArtifactStore& artifactStore;
};

}  // namespace orvalen::console
