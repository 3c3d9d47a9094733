// OrvalenWindowViewModel.h: the state of the work-summary (artifact) window: what it shows, the
// stored artifacts it lists, the generation under way or its error, the chosen format and time
// range, and an amendment being written. Plain C++, observed like the Trust Console's view model:
// each setter that changes its property tells the observers which one. It holds the artifact
// store, the generation's parts and, when topic blocks are compacted, the compactor, for what is
// built on it; it runs nothing itself. Main thread; the stores and the compactor outlive it.
#pragma once

#include <ConsolePages/ChangeNotifier.h>
#include <ConsolePages/GenerateArtifact.h>
#include <ConsolePages/NavigationSelection.h>
#include <Store/ArtifactFormat.h>
#include <Store/ArtifactStore.port.h>

#include <OrvalenFoundation/RawValue.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalen::topicblocks {
class TopicBlockCompactor;
}

namespace orvalen::console {

class OrvalenWindowViewModel {
public:
    // The span of work a summary covers. Its raw value is also its label.
    enum class GenerateTimeRange { today, yesterday, thisWeek };
    static constexpr std::array<GenerateTimeRange, 3> kAllTimeRanges{
        GenerateTimeRange::today, GenerateTimeRange::yesterday, GenerateTimeRange::thisWeek};
    // "Today", "Yesterday", "This Week".
    friend constexpr std::string_view rawValue(GenerateTimeRange range) {
        switch (range) {
            case GenerateTimeRange::today:
                return "Today";
            case GenerateTimeRange::yesterday:
                return "Yesterday";
            case GenerateTimeRange::thisWeek:
                return "This Week";
        }
        return "Today";
    }
    // The range whose raw value is exactly `text` (letter case counts), or nullopt.
    static constexpr std::optional<GenerateTimeRange> timeRangeFromRawValue(std::string_view text) {
        return caseWithRawValue(kAllTimeRanges, text);
    }

    enum class Property {
        navigation,
        artifacts,
        isGenerating,
        generationError,
        selectedFormat,
        selectedRange,
        isAmending,
        amendmentText,
        amendedArtifactId,
    };
    using Notifier = ChangeNotifier<Property>;
    using Subscription = Notifier::Subscription;

    // Starts on the generator, with no artifacts, nothing under way, a stand-up of today chosen.
    OrvalenWindowViewModel(store::ArtifactStore& artifactStore, GenerateArtifact generator,
                           topicblocks::TopicBlockCompactor* compactor = nullptr);
    OrvalenWindowViewModel(const OrvalenWindowViewModel&) = delete;
    OrvalenWindowViewModel& operator=(const OrvalenWindowViewModel&) = delete;

    [[nodiscard]] Subscription observe(Notifier::Observer observer) {
        return notifier_.observe(std::move(observer));
    }

    const NavigationSelection& navigation() const { return navigation_; }
    const std::vector<store::StoredArtifact>& artifacts() const { return artifacts_; }
    bool isGenerating() const { return isGenerating_; }
    const std::optional<std::string>& generationError() const { return generationError_; }
    store::ArtifactFormat selectedFormat() const { return selectedFormat_; }
    GenerateTimeRange selectedRange() const { return selectedRange_; }
    bool isAmending() const { return isAmending_; }
    const std::string& amendmentText() const { return amendmentText_; }
    const std::optional<std::string>& amendedArtifactId() const { return amendedArtifactId_; }

    void setNavigation(NavigationSelection value);
    // A list read anew from the store always counts as a change.
    void setArtifacts(std::vector<store::StoredArtifact> value);
    void setIsGenerating(bool value);
    void setGenerationError(std::optional<std::string> value);
    void setSelectedFormat(store::ArtifactFormat value);
    void setSelectedRange(GenerateTimeRange value);
    void setIsAmending(bool value);
    void setAmendmentText(std::string value);
    void setAmendedArtifactId(std::optional<std::string> value);

    store::ArtifactStore& artifactStore() const { return artifactStore_; }
    const GenerateArtifact& generator() const { return generator_; }
    // None when topic blocks are not compacted in this run.
    topicblocks::TopicBlockCompactor* compactor() const { return compactor_; }

private:
    NavigationSelection navigation_ = NavigationSelection::generate();
    std::vector<store::StoredArtifact> artifacts_;
    bool isGenerating_ = false;
    std::optional<std::string> generationError_;
    store::ArtifactFormat selectedFormat_ = store::ArtifactFormat::standup;
    GenerateTimeRange selectedRange_ = GenerateTimeRange::today;
    bool isAmending_ = false;
    std::string amendmentText_;
    std::optional<std::string> amendedArtifactId_;

    store::ArtifactStore& artifactStore_;
    GenerateArtifact generator_;
    topicblocks::TopicBlockCompactor* compactor_;
    Notifier notifier_;
};

}  // namespace orvalen::console
