// Tracing.h: debug lines by category and named timed sections, for looking inside the pipeline
// while developing. Off unless ORVALEN_TRACE is on (any value but empty, "0", "false" or "no");
// when off, nothing is formatted or written. Lines go to a TraceSink: standard error in the
// recorder, a recording sink in tests (testing::RecordingTraceSink). This is not the log: the log
// is the durable record of what the recorder did, traces are for a developer watching it.
#pragma once

#include <OrvalenFoundation/Environment.h>

#include <chrono>
#include <string>
#include <string_view>

namespace orvalen {

class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void write(std::string_view line) = 0;  // any thread
};

class StandardErrorTraceSink final : public TraceSink {
public:
    void write(std::string_view line) override;
};

class Tracer {
public:
    Tracer(bool enabled, TraceSink& sink) : enabled_(enabled), sink_(sink) {}

    // Enabled by ORVALEN_TRACE, writing to standard error.
    static Tracer& fromEnvironment(const Environment& environment = processEnvironment());
    // A tracer that never writes; for components built without one.
    static Tracer& disabled();

    bool enabled() const { return enabled_; }

    // "[trace] <category>: <message>". Pass a callable to avoid building text when tracing is off.
    void debug(std::string_view category, std::string_view message);
    template <typename MakeMessage>
    void debugLazy(std::string_view category, MakeMessage&& makeMessage) {
        if (enabled_) {
            debug(category, makeMessage());
        }
    }

    // A timed section: "[trace] <name> began" now and "[trace] <name> ended after <ms> ms" when the
    // section ends (end() or destruction, whichever is first). With a message, the first line reads
    // "[trace] <name> began: <message>", so overlapping kinds of work can be told apart.
    class Section {
    public:
        Section(Section&& other) noexcept;
        Section& operator=(Section&&) = delete;
        ~Section() { end(); }
        void end();

    private:
        friend class Tracer;
        Section(Tracer* tracer, std::string name, std::string_view message);
        Tracer* tracer_;  // nullptr when disabled or ended
        std::string name_;
        std::chrono::steady_clock::time_point start_;
    };
    Section section(std::string_view name);
    Section section(std::string_view name, std::string_view message);

private:
    const bool enabled_;
    TraceSink& sink_;
};

}  // namespace orvalen
