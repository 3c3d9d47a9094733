#include "Tracing.h"

#include <Foundation/SettingsTable.h>

#include <OrvalenFoundation/EnvironmentValue.h>

#include <cstdio>

namespace orvalen {

void StandardErrorTraceSink::write(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

Tracer& Tracer::fromEnvironment(const Environment& environment) {
    static StandardErrorTraceSink sink;
    static Tracer enabledTracer(true, sink);
    const auto value = settings::read(environment, settings::kTrace);
    return value && isSwitchOn(*value) ? enabledTracer : disabled();
}

Tracer& Tracer::disabled() {
    static StandardErrorTraceSink sink;
    static Tracer tracer(false, sink);
    return tracer;
}

void Tracer::debug(std::string_view category, std::string_view message) {
    if (!enabled_) {
        return;
    }
    std::string line = "[trace] ";
    line.append(category).append(": ").append(message);
    sink_.write(line);
}

Tracer::Section Tracer::section(std::string_view name) {
    return Section(enabled_ ? this : nullptr, std::string(name), {});
}

Tracer::Section Tracer::section(std::string_view name, std::string_view message) {
    return Section(enabled_ ? this : nullptr, std::string(name), message);
}

Tracer::Section::Section(Tracer* tracer, std::string name, std::string_view message)
    : tracer_(tracer), name_(std::move(name)) {
    if (tracer_ != nullptr) {
        start_ = std::chrono::steady_clock::now();
        std::string line = "[trace] " + name_ + " began";
        if (!message.empty()) {
            line.append(": ").append(message);
        }
        tracer_->sink_.write(line);
    }
}

Tracer::Section::Section(Section&& other) noexcept
    : tracer_(other.tracer_), name_(std::move(other.name_)), start_(other.start_) {
    other.tracer_ = nullptr;
}

void Tracer::Section::end() {
    if (tracer_ == nullptr) {
        return;
    }
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.3f", elapsedMs);
    tracer_->sink_.write("[trace] " + name_ + " ended after " + elapsed + " ms");
    tracer_ = nullptr;
}

}  // namespace orvalen
