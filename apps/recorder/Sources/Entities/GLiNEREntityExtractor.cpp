#include "GLiNEREntityExtractor.h"

#include <Foundation/CaughtFailure.h>
#include <Foundation/Log.h>

#include <Kernels/ThreadCount.h>
#include <Model/GLiNER2.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <utility>

#include <pthread.h>

namespace orvalen::entities {
namespace {

// Strict: the whole text is the number, in the C locale's notation, with no blank before or after.
std::optional<double> confidenceFromText(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [parsedUpTo, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || parsedUpTo != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> confidenceOf(const gliner2::ResultValue& value) {
    if (const float* number = value.asFloat()) {
        return static_cast<double>(*number);
    }
    if (const std::string* text = value.asText()) {
        return confidenceFromText(*text);
    }
    return std::nullopt;  // integers and anything else
}

std::string kindOf(std::string label) {
    std::replace(label.begin(), label.end(), ' ', '_');
    return label;
}

// What the computing threads, lowered within `group`, may take from the programs of other groups.
void sayWhatTheModelMayTake(const SchedulingGroup& group) {
    if (group.kind == SchedulingGroupKind::none) {
        return;  // every thread competes with every other: their scheduling keeps them behind all
    }
    const bool sessions = group.kind == SchedulingGroupKind::autogroup;
    log("[GLiNER] The entity model computes in the recorder's scheduling group, " + describe(group) +
        ", which no thread of the recorder can leave: it yields to the recorder and to the programs " +
        (sessions ? "of its session" : "in that cgroup") + ", and beside a busy program " +
        (sessions ? "of another session" : "outside it") + " it may take up to half of each of the " +
        std::to_string(gliner2::kernels::threadCount()) +
        " processors it computes on while it extracts entities");
}

}  // namespace

const std::vector<std::string>& GLiNEREntityExtractor::defaultLabels() {
    static const std::vector<std::string> labels = {
        "software tool", "app",      "company", "website",  "programming language",
        "framework",     "platform", "person",  "location", "event"};
    return labels;
}

GLiNEREntityExtractor::GLiNEREntityExtractor(std::string modelId, float threshold,
                                             gliner2::hub::ModelHubOptions hub, const Clock& clock,
                                             Tracer& tracer, std::optional<LoweredScheduling> scheduling,
                                             SchedulingGroup computeGroup)
    : modelId_(std::move(modelId)),
      threshold_(threshold),
      entityLabels_(defaultLabels()),
      hub_(std::move(hub)),
      clock_(clock),
      tracer_(tracer) {
    // The first job of the thread, before any call: whatever runs there later runs lowered.
    asio::post(thread_, [scheduling, group = std::move(computeGroup)] {
        ::pthread_setname_np(::pthread_self(), "orvalen-entity");
        if (scheduling) {
            lowerCallingThread(*scheduling);
            // The compute threads are shared by the whole process and made by whichever thread
            // needed them first; made again from here, they inherit this thread's scheduling.
            gliner2::kernels::setThreadCount(gliner2::kernels::threadCount());
            sayWhatTheModelMayTake(group);
        }
    });
}

GLiNEREntityExtractor::~GLiNEREntityExtractor() {
    thread_.join();  // runs what is queued, then the thread ends; the model is released after
}

asio::awaitable<bool> GLiNEREntityExtractor::isReady() {
    return onStrand(strand_, [](GLiNEREntityExtractor* self) -> asio::awaitable<bool> {
        co_return self->model_ != nullptr;
    }(this));
}

asio::awaitable<std::vector<std::vector<ExtractedEntity>>> GLiNEREntityExtractor::extract(
    std::vector<std::string> texts) {
    return onStrand(strand_, extractOnStrand(std::move(texts)));
}

bool GLiNEREntityExtractor::isActive() const {
    const std::lock_guard lock(activityMutex_);
    return !runningSince_.empty();
}

std::optional<Clock::TimePoint> GLiNEREntityExtractor::activeSince() const {
    const std::lock_guard lock(activityMutex_);
    return runningSince_.empty() ? std::nullopt : std::optional<Clock::TimePoint>(*runningSince_.begin());
}

GLiNEREntityExtractor::RunningCall::RunningCall(GLiNEREntityExtractor& extractor)
    : extractor_(extractor), start_(extractor.clock_.now()) {
    const std::lock_guard lock(extractor_.activityMutex_);
    extractor_.runningSince_.insert(start_);
}

GLiNEREntityExtractor::RunningCall::~RunningCall() {
    const std::lock_guard lock(extractor_.activityMutex_);
    extractor_.runningSince_.erase(extractor_.runningSince_.find(start_));
}

asio::awaitable<std::vector<std::vector<ExtractedEntity>>> GLiNEREntityExtractor::extractOnStrand(
    std::vector<std::string> texts) {
    const RunningCall running(*this);
    if (!model_) {
        loadModel();  // throws the load error, the first time and every time after
    }
    std::vector<std::vector<ExtractedEntity>> output;
    output.reserve(texts.size());
    for (const std::string& text : texts) {
        if (!output.empty()) {
            // Calls that arrived during the last text (the frame analyzer's) go before the next one.
            co_await asio::post(strand_, asio::use_awaitable);
        }
        output.push_back(extractOne(text));
    }
    co_return output;
}

std::vector<ExtractedEntity> GLiNEREntityExtractor::extractOne(const std::string& text) {
    auto section = tracer_.section("GLiNER Extract");
    // Throws ExtractionError when the computation fails: the whole call fails with it, so no text
    // passes for one without entities.
    return parseResult(model_->extractEntities(text, entityLabels_, threshold_, /*includeConfidence=*/true,
                                               /*includeSpans=*/false));
}

void GLiNEREntityExtractor::loadModel() {
    if (loadError_) {
        std::rethrow_exception(loadError_);  // no second read of a model that failed once
    }
    std::error_code ignored;
    const bool local = std::filesystem::exists(std::filesystem::path(modelId_), ignored);
    gliner2::GLiNER2::ProgressHandler progress;
    if (local) {
        log("[GLiNER] Loading local model from " + modelId_ + "...");
    } else {
        log("[GLiNER] Loading remote model " + modelId_ + "...");
        progress = [](double fractionCompleted) {
            const int percent = static_cast<int>(fractionCompleted * 100);
            if (percent % 25 == 0) {
                log("[GLiNER] Download progress: " + std::to_string(percent) + "%");
            }
        };
    }
    try {
        if (!local && (hub_.endpoint.empty() || hub_.cacheFolder.empty())) {
            throw EntityExtractorError("No model folder at " + modelId_ +
                                       " and no model hub to fetch it from");
        }
        model_ = gliner2::GLiNER2::fromPretrained(modelId_, hub_, progress);
    } catch (...) {
        loadError_ = std::current_exception();
        log("[GLiNER] Model load failed: " + describeFailure(loadError_) +
            " — entity extraction disabled until the pipeline restarts");
        throw;
    }
    log("[GLiNER] Model loaded successfully");
}

std::vector<ExtractedEntity> GLiNEREntityExtractor::parseResult(const gliner2::ResultValue::Mapping& result) {
    std::vector<ExtractedEntity> entities;
    const auto found = result.find("entities");
    const gliner2::ResultValue::Mapping* byLabel =
        found == result.end() ? nullptr : found->second.asMapping();
    if (byLabel == nullptr) {
        return entities;
    }
    // The whole mapping must have the expected shape (label → list of mappings), else nothing counts.
    for (const auto& [label, items] : *byLabel) {
        const gliner2::ResultValue::List* list = items.asList();
        if (list == nullptr || !std::all_of(list->begin(), list->end(), [](const gliner2::ResultValue& item) {
                return item.asMapping();
            })) {
            return {};
        }
    }
    for (const auto& [label, items] : *byLabel) {
        const std::string kind = kindOf(label);
        for (const gliner2::ResultValue& item : *items.asList()) {
            const gliner2::ResultValue::Mapping& fields = *item.asMapping();
            const auto text = fields.find("text");
            const auto confidenceField = fields.find("confidence");
            if (text == fields.end() || text->second.asText() == nullptr || confidenceField == fields.end()) {
                continue;
            }
            const std::optional<double> confidence = confidenceOf(confidenceField->second);
            const std::string& value = *text->second.asText();
            if (!confidence || value.empty()) {
                continue;
            }
            entities.push_back({kind, value, *confidence});
        }
    }
    return entities;
}

}  // namespace orvalen::entities
