// GLiNEREntityExtractor.h: the recorder's entity extraction, the EntityExtractionPort that the frame
// analyzer and the entity backfiller share. Loads the GLiNER2 model on the first call and keeps it,
// runs it once per text with the ten labels below, and turns each result into ExtractedEntity records
// (kind = label with spaces as underscores), which the callers filter and save.
//
// An actor on a thread of its own: the model's work is a tenth of a second of arithmetic per text,
// which would otherwise hold one of the runtime's few threads (and every actor queued on it). Calls
// run in arrival order, one model computation at a time; the model is touched only on that thread.
// Each text is one computation of its own, also in a call of several (the frame analyzer's few, the
// backfiller's fifty): padded batches of 4, 8, 16 or 50 texts took no less time per text than texts
// one by one in ExtractEntitiesBench, and often more. Between two texts of a call, the calls that
// arrived meanwhile go first, so that a backfill never holds the analyzer's extraction up for more
// than one text. isActive() and activeSince() answer from any thread while a call runs.
//
// Scheduling: the model's arithmetic is the recorder's, not the person's, so the recorder gives the
// extractor the bridge's scheduling (background work unless ORVALEN_BRIDGE_LAUNCH_QOS says otherwise).
// The extractor's thread lowers itself first, and then makes the entity runtime's compute threads
// afresh, which take its scheduling with them (LoweredScheduling.h), while the rest of the recorder
// keeps its own. mlx makes its threads once per process, from the thread that first uses it: in the
// recorder that is the first extractor's thread, so they are lowered too. The threads are named
// "orvalen-entity" (mlx's inherit the name) and "gliner2-compute" in top and perf.
//
// That scheduling orders them only within the recorder's scheduling group (Foundation/
// SchedulingGroups.h): its session's autogroup, or its cgroup. Threads cannot leave their process's
// group: an autogroup is a session's, and a cgroup v2 holds whole processes (a threaded subtree would
// spread the recorder's threads over cgroups of its own, whose weights count only against one
// another, while the recorder's cgroup still takes its whole share beside the person's). Lowering
// the whole group would slow the recorder's own threads (its windows, capture) and, started from a
// terminal, the terminal's session. So beside a busy program of another group they take up to half
// of each processor they compute on; the extractor says so once in the log, where that group is
// given.
//
// A model that fails to load is not loaded again by this extractor: the first error is kept, logged
// once ("[GLiNER] Model load failed: … entity extraction disabled until the pipeline restarts") and
// thrown again by every later call without touching the disk, since a broken model would otherwise be
// read in full for every batch. The callers then leave their observations unattempted; a new
// extractor (the next pipeline build) loads again. A failed computation of the model fails the call
// too (never an empty result in its place), so no observation is marked done without entities.
//
// Log lines begin "[GLiNER] "; each text's extraction is a traced section "GLiNER Extract".
#pragma once

#include <Entities/EntityExtraction.port.h>
#include <Foundation/Actor.h>
#include <Foundation/LoweredScheduling.h>
#include <Foundation/SchedulingGroups.h>
#include <Foundation/Tracing.h>

#include <Decoding/ResultValue.h>
#include <Hub/ModelHubClient.h>

#include <OrvalenFoundation/Clock.h>

#include <asio.hpp>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace gliner2 {
class GLiNER2;
}

namespace orvalen::entities {

// A load the extractor refuses before asking the runtime.
struct EntityExtractorError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class GLiNEREntityExtractor final : public EntityExtractionPort {
public:
    static constexpr float kDefaultThreshold = 0.5f;

    // "software tool", "app", "company", "website", "programming language", "framework", "platform",
    // "person", "location", "event": asked for on every call, in this order.
    static const std::vector<std::string>& defaultLabels();

    // modelId: a model folder (the GLiNER asset's), or a model-hub repository id when nothing exists at
    // that path; `hub` says where such an id is fetched from and cached. Without a hub endpoint and
    // cache folder such an id fails to load (EntityExtractorError) rather than caching below the
    // working folder. Reads nothing and loads nothing: the first extract() does. The clock stamps
    // activeSince(). `scheduling`: how the extractor's computing threads run; none keeps the
    // scheduling of the thread that creates the extractor. `computeGroup`: the recorder's scheduling
    // group, which the computing threads share; with a lowered scheduling and a group of either kind,
    // the log says what they may take from the programs of other groups.
    explicit GLiNEREntityExtractor(std::string modelId, float threshold = kDefaultThreshold,
                                   gliner2::hub::ModelHubOptions hub = {}, const Clock& clock = systemClock(),
                                   Tracer& tracer = Tracer::fromEnvironment(),
                                   std::optional<LoweredScheduling> scheduling = std::nullopt,
                                   SchedulingGroup computeGroup = {});
    // Waits for the call in progress, if any, then stops the extractor's thread. Owners destroy the
    // extractor only after its callers are gone.
    ~GLiNEREntityExtractor() override;
    GLiNEREntityExtractor(const GLiNEREntityExtractor&) = delete;
    GLiNEREntityExtractor& operator=(const GLiNEREntityExtractor&) = delete;

    // Whether the model is loaded. No component of the recorder reads it.
    asio::awaitable<bool> isReady() override;
    // One list per text, in text order, also for no texts (after loading the model). Throws the
    // loader's error unchanged (the first one again on every later call), or the runtime's
    // ExtractionError when a computation fails. Resumes the caller on its own executor.
    asio::awaitable<std::vector<std::vector<ExtractedEntity>>> extract(
        std::vector<std::string> texts) override;

    // Any thread: whether an extract() call runs now (loading included), and since when: the start of
    // the oldest call still running when one lets another in between its texts.
    bool isActive() const;
    std::optional<Clock::TimePoint> activeSince() const;

    // A model result to entities: under "entities", per label (kind = label with every space an
    // underscore) the items holding a non-empty text "text" and a "confidence" that is a float or a
    // text reading in full as a number; anything else is skipped, item by item. Labels in the
    // mapping's own order, items in list order; no de-duplication, no range check. Public so that its
    // cases can be tested without a model.
    static std::vector<ExtractedEntity> parseResult(const gliner2::ResultValue::Mapping& result);

private:
    // Counts one call as running from its start to its end, whichever way it ends.
    class RunningCall {
    public:
        explicit RunningCall(GLiNEREntityExtractor& extractor);
        ~RunningCall();
        RunningCall(const RunningCall&) = delete;
        RunningCall& operator=(const RunningCall&) = delete;

    private:
        GLiNEREntityExtractor& extractor_;
        Clock::TimePoint start_;
    };

    // All on the extractor's thread.
    asio::awaitable<std::vector<std::vector<ExtractedEntity>>> extractOnStrand(
        std::vector<std::string> texts);
    std::vector<ExtractedEntity> extractOne(const std::string& text);
    void loadModel();

    const std::string modelId_;
    const float threshold_;
    const std::vector<std::string> entityLabels_;
    const gliner2::hub::ModelHubOptions hub_;
    const Clock& clock_;
    Tracer& tracer_;

    std::unique_ptr<gliner2::GLiNER2> model_;  // extractor's thread; set by the first good load, kept
    std::exception_ptr loadError_;             // extractor's thread; the first failed load's error

    mutable std::mutex activityMutex_;
    std::multiset<Clock::TimePoint> runningSince_;  // guarded by activityMutex_; one start per running call

    // Last: started after everything above exists, joined before it goes.
    asio::thread_pool thread_{1};
    Strand strand_{asio::make_strand(Executor(thread_.get_executor()))};
};

}  // namespace orvalen::entities
