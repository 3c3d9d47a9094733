// OrvalenWindowViewModel.cpp: see OrvalenWindowViewModel.h.
#include "OrvalenWindowViewModel.h"

namespace orvalen::console {

OrvalenWindowViewModel::OrvalenWindowViewModel(store::ArtifactStore& artifactStore,
                                               GenerateArtifact generator,
                                               topicblocks::TopicBlockCompactor* compactor)
    : artifactStore_(artifactStore), generator_(generator), compactor_(compactor) {}

void OrvalenWindowViewModel::setNavigation(NavigationSelection value) {
    notifier_.assign(navigation_, std::move(value), Property::navigation);
}

void OrvalenWindowViewModel::setArtifacts(std::vector<store::StoredArtifact> value) {
    artifacts_ = std::move(value);
    notifier_.changed(Property::artifacts);
}

void OrvalenWindowViewModel::setIsGenerating(bool value) {
    notifier_.assign(isGenerating_, value, Property::isGenerating);
}

void OrvalenWindowViewModel::setGenerationError(std::optional<std::string> value) {
    notifier_.assign(generationError_, std::move(value), Property::generationError);
}

void OrvalenWindowViewModel::setSelectedFormat(store::ArtifactFormat value) {
    notifier_.assign(selectedFormat_, value, Property::selectedFormat);
}

void OrvalenWindowViewModel::setSelectedRange(GenerateTimeRange value) {
    notifier_.assign(selectedRange_, value, Property::selectedRange);
}

void OrvalenWindowViewModel::setIsAmending(bool value) {
    notifier_.assign(isAmending_, value, Property::isAmending);
}

void OrvalenWindowViewModel::setAmendmentText(std::string value) {
    notifier_.assign(amendmentText_, std::move(value), Property::amendmentText);
}

void OrvalenWindowViewModel::setAmendedArtifactId(std::optional<std::string> value) {
    notifier_.assign(amendedArtifactId_, std::move(value), Property::amendedArtifactId);
}

}  // namespace orvalen::console
