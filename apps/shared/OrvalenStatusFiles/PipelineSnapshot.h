// PipelineSnapshot.h: ~/.orvalen/pipeline-status.json, what the recorder's pipeline is doing. The
// recorder's status export rewrites it every 2 seconds, replacing it atomically; the query tool's
// `top` reads it. Both sides use this record, so they share every key.
//
// The file is one compact JSON object (no indentation, no line breaks, no trailing newline). Each key
// is a field's name below, exactly; key order is not part of the format. An absent optional value is
// left out, never written as null. Dates are internet date-times in UTC with "Z" and whole seconds
// ("2026-12-16T02:56:26Z"); integers are JSON integers; the cpu figures are JSON numbers at full
// double precision. The reader is strict: a required key missing or null, a value of the wrong kind,
// an integer out of range or a bad date rejects the whole file and nothing is ever defaulted. Keys
// it does not know are ignored, at every level.
//
// New keys are optional for readers. The required keys are the file's first ones (those of a
// recorder that wrote no `reasons`, `waitingFrames` or analysis `reason`), and they stay so: a
// `top` newer than the recorder that runs reads that recorder's file, and a key it required would
// make it reject every file the older recorder writes. A field added later is an std::optional (or
// a list left out when empty), decoded as absent when its key is missing, and its comment says
// "optional for readers"; PipelineSnapshotTests pins the list of required keys.
#pragma once

#include <OrvalenFoundation/Environment.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvalen::statusfiles {

struct PipelineSnapshotError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The default of each field is what the status export writes for a component it has not been given
// (or that is gone): a default-constructed snapshot is the file of a recorder whose pipeline is not
// built yet, but for updatedAt and the memory figures.
struct PipelineSnapshot {
    static constexpr const char* kFileName = "pipeline-status.json";
    // The recorder writes a few kilobytes; a reader refuses a file longer than this rather than
    // take its memory (a 400 MB file cost `status` 1.6 GB).
    static constexpr std::size_t kLongestFile = 1 << 20;
    using Date = std::chrono::system_clock::time_point;

    struct CaptureSnapshot {
        // "paused" whenever no display is being recorded, else "running".
        std::string state = "running";
        // Only while paused: the first reason that holds, in the order of kCapturePauseReasons
        // (CapturePauseReasons.h): "user", "screenLock", "sleep", "noAccess", "streamLost",
        // "noDisplay", "diskFull", "backpressure"; a reader shows a key it does not know as written.
        std::optional<std::string> reason;
        // Only while paused, and optional for readers: every reason that holds, in that order, the
        // first being `reason`. Left out when empty.
        std::vector<std::string> reasons;
        // Only while running, and optional for readers: the desktop's monitors that no capture
        // records (a screen cast shares only those the person chose), each by its connector
        // ("HDMI-A-1"), or "" where the recorder cannot tell which one it is. Left out when empty.
        std::vector<std::string> monitorsNotRecorded = {};
        // Only while a full disk is among the reasons ("diskFull"), and optional for readers: the
        // free bytes of the data folder's disk at the recorder's last look, and what capture needs
        // free to resume.
        std::optional<std::int64_t> diskFreeBytes = {};
        std::optional<std::int64_t> diskNeededBytes = {};
        // Only while paused for "streamLost", and optional for readers: the command the person must
        // run for the screen to come back, where it does not come back by itself
        // ("systemctl --user restart xdg-desktop-portal-wlr").
        std::optional<std::string> remedy = {};
        // Only while frames waiting for analysis are among the reasons ("backpressure") and analysis
        // cannot run, and optional for readers: what ends that, as a clause that follows "which
        // cannot run until " ("the analysis model runs again; Orvalen restarts it by itself"). Capture does
        // not resume before then.
        std::optional<std::string> analysisCannotRunUntil = {};
        // Only with `remedy`, and optional for readers: why the screen does not come back by itself,
        // as a sentence ("The desktop portal's back end, xdg-desktop-portal-wlr, is not running, …").
        std::optional<std::string> remedyWhy = {};
        bool operator==(const CaptureSnapshot&) const = default;
    };
    struct AnalysisSnapshot {
        // "idle", "claiming", "vlm_inference", "saving_observations", "entity_extraction", or
        // "unavailable" when the recorder has found that analysis cannot run (it has no analyzer then).
        std::string phase = "idle";
        std::optional<Date> since;  // start of the current phase
        // Only while "unavailable", and optional for readers: why, as the recorder says it.
        std::optional<std::string> reason;
        bool operator==(const AnalysisSnapshot&) const = default;
    };
    struct QueueSnapshot {
        std::int64_t depth = 0;  // every waiting entry, low priority included
        std::int64_t realtime = 0;
        std::int64_t normal = 0;
        std::int64_t critical = 0;
        std::string currentJobLabel;  // empty while no job runs
        bool isProcessing = false;
        bool circuitOpen = false;
        std::string energyMode = "unknown";  // the energy policy's mode, "unknown" without a queue
        // Frames captured and not analysed yet (the frame store's count, not the queue's jobs); left
        // out while the recorder has not counted them. Optional for readers.
        std::optional<std::int64_t> waitingFrames;
        bool operator==(const QueueSnapshot&) const = default;
    };
    struct BridgeSnapshot {
        // "idle", "loading", "generating", "dead"; "not started" while analysis is unavailable;
        // "unknown" without a bridge otherwise.
        std::string state = "unknown";
        std::string method;         // the request in flight while generating, else empty
        std::int32_t pid = 0;       // the bridge's child process, 0 without one
        std::optional<Date> since;  // when the current state began
        bool operator==(const BridgeSnapshot&) const = default;
    };
    struct GLiNERSnapshot {
        bool active = false;
        std::optional<Date> since;  // start of the running extraction
        bool operator==(const GLiNERSnapshot&) const = default;
    };
    struct BackfillSnapshot {
        bool active = false;
        std::int64_t attempted = 0;
        std::int64_t enriched = 0;
        bool operator==(const BackfillSnapshot&) const = default;
    };
    struct CPUSnapshot {
        double recorderRSS_GB = 0;  // gigabytes of 2^30 bytes
        double bridgeRSS_GB = 0;
        double bridgeCPU_pct = 0;  // percent of one core; may exceed 100
        bool operator==(const CPUSnapshot&) const = default;
    };

    // A snapshot older than this is not a recorder's current state: the recorder rewrites the file
    // every 2 seconds while it runs, so it has stopped, or stopped updating.
    static constexpr std::chrono::seconds kStaleAfter{10};

    Date updatedAt;
    CaptureSnapshot capture;
    AnalysisSnapshot analysis;
    QueueSnapshot queue;
    BridgeSnapshot bridge;
    GLiNERSnapshot gliner;
    BackfillSnapshot backfill;
    CPUSnapshot cpu;

    // <home>/.orvalen/pipeline-status.json. Throws HomeFolderError without a home folder.
    static std::filesystem::path statusPath(const Environment& environment = processEnvironment());

    // The file's text; dates lose their fraction of a second. Throws PipelineSnapshotError for a
    // text that is not UTF-8 or a cpu figure that is not a finite number (JSON has no such number,
    // and a file the reader rejects would hide every other figure).
    std::string encode() const;
    // The snapshot in a file's text, or nullopt when the text is not a decodable status file.
    static std::optional<PipelineSnapshot> decode(std::string_view text);
    // The snapshot at `path`, or nullopt when the file is missing, unreadable, longer than
    // kLongestFile or undecodable.
    static std::optional<PipelineSnapshot> read(const std::filesystem::path& path);

    // Whether the snapshot is older than kStaleAfter at `now` (one dated ahead of the clock is not).
    bool isStaleAt(Date now) const { return now - updatedAt > kStaleAfter; }

    bool operator==(const PipelineSnapshot&) const = default;
};

}  // namespace orvalen::statusfiles
