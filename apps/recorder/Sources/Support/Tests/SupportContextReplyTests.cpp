// SupportContextReplyTests.cpp: the query tool's support-context reply read into a snapshot: the
// camel-case key rule, what is optional, and every way a reply is refused.
#include <Support/SupportContextReply.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace orvalen::support {
namespace {

using Json = nlohmann::json;

// A reply as the tool writes it (pretty-printed, sorted keys), with a degraded bridge.
const char* const kFullReply = R"json({
  "api_version": 2,
  "data": {
    "context_window_seconds": 7200,
    "recent_observations": [
      {"applications": ["Code", "Terminal"], "timestamp": "2026-12-17T09:55:00Z",
       "vlm_description": "Editing the parser"},
      {"applications": [], "timestamp": "2026-12-17T09:40:00Z", "vlm_description": "Reading mail"}
    ],
    "status": {
      "bridge_health": {"last_error_reason": "Model not found", "report_path": "/home/ana/.orvalen/last-bridge-error.json",
                        "report_timestamp": "2026-12-17T09:00:00Z", "status": "degraded"},
      "last_db_modified": "2026-12-17T09:59:30Z",
      "operational": {"coverage_percent": 87.26, "diagnosis": "BRIDGE_DEAD", "diagnosis_message": "The bridge is down",
                      "frames_last_5min": 12, "last_frame_at": "2026-12-17T09:59:00Z",
                      "last_observation_at": null, "observations_last_5min": 0, "pending_frames": 40,
                      "total_frames": 315, "total_observations": 275},
      "recorder_likely_active": true
    }
  },
  "error": null,
  "meta": {"current_datetime": "2026-12-17T10:00:00+01:00", "timezone": "Europe/Berlin"},
  "ok": true
})json";

SupportContextSnapshot fullSnapshot() {
    SupportContextSnapshot snapshot;
    snapshot.generatedAt = "2026-12-17T10:00:00+01:00";
    snapshot.windowSeconds = 7200;
    snapshot.observations = {{"2026-12-17T09:55:00Z", "Editing the parser", {"Code", "Terminal"}},
                             {"2026-12-17T09:40:00Z", "Reading mail", {}}};
    snapshot.status.recorderLikelyActive = true;
    snapshot.status.operational =
        SupportContextOperational{315,          275, 40, 87.26,         "2026-12-17T09:59:00Z",
                                  std::nullopt, 12,  0,  "BRIDGE_DEAD", "The bridge is down"};
    snapshot.status.bridgeHealth = SupportContextBridgeHealth{
        "degraded", "Model not found", "2026-12-17T09:00:00Z", "/home/ana/.orvalen/last-bridge-error.json"};
    return snapshot;
}

// The full reply changed by `edit`, as text.
std::string edited(const std::function<void(Json&)>& edit) {
    Json reply = Json::parse(kFullReply);
    edit(reply);
    return reply.dump();
}

TEST(SupportContextReply, ComparesKeysInCamelCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"frames_last_5min", "framesLast5Min"},
        {"current_datetime", "currentDatetime"},
        {"totalFrames", "totalFrames"},  // no "_": as it stands
        {"TotalFrames", "TotalFrames"},
        {"TOTAL_FRAMES", "totalFrames"},  // the first word lower-cased, the rest capitalised
        {"a_b2c", "aB2C"},                // a letter after a digit starts anew
        {"x__y", "xY"},                   // an empty word adds nothing
        {"vlm_description", "vlmDescription"},
    };
    for (const auto& [key, camel] : cases) {
        EXPECT_EQ(camelCaseKey(key), camel) << key;
    }
}

TEST(SupportContextReply, ReadsEveryFieldAsTheToolSentIt) {
    EXPECT_EQ(decodeSupportContextReply(kFullReply), fullSnapshot());
}

TEST(SupportContextReply, AcceptsWhatIsOptionalExtraOrSpelledInCamelCase) {
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        std::function<void(SupportContextSnapshot&)> expected;
    };
    const Case cases[] = {
        {"no operational figures and no bridge health",
         [](Json& r) {
             r["data"]["status"].erase("operational");
             r["data"]["status"].erase("bridge_health");
         },
         [](SupportContextSnapshot& s) {
             s.status.operational.reset();
             s.status.bridgeHealth.reset();
         }},
        {"both as null",
         [](Json& r) {
             r["data"]["status"]["operational"] = nullptr;
             r["data"]["status"]["bridge_health"] = nullptr;
         },
         [](SupportContextSnapshot& s) {
             s.status.operational.reset();
             s.status.bridgeHealth.reset();
         }},
        {"a null last frame and no diagnosis",
         [](Json& r) {
             r["data"]["status"]["operational"]["last_frame_at"] = nullptr;
             r["data"]["status"]["operational"].erase("diagnosis");
         },
         [](SupportContextSnapshot& s) {
             s.status.operational->lastFrameAt.reset();
             s.status.operational->diagnosis.reset();
         }},
        {"the bridge's optional texts missing",
         [](Json& r) {
             auto& health = r["data"]["status"]["bridge_health"];
             health.erase("last_error_reason");
             health["report_timestamp"] = nullptr;
             health.erase("report_path");
         },
         [](SupportContextSnapshot& s) {
             s.status.bridgeHealth = SupportContextBridgeHealth{"degraded", {}, {}, {}};
         }},
        {"no observations", [](Json& r) { r["data"]["recent_observations"] = Json::array(); },
         [](SupportContextSnapshot& s) { s.observations.clear(); }},
        {"extra keys anywhere",
         [](Json& r) {
             r["extra"] = 1;
             r["data"]["status"]["operational"]["new_figure"] = "x";
             r["data"]["recent_observations"][0]["image_path"] = "/a.jpg";
         },
         [](SupportContextSnapshot&) {}},
        {"a whole-number coverage",
         [](Json& r) { r["data"]["status"]["operational"]["coverage_percent"] = 100; },
         [](SupportContextSnapshot& s) { s.status.operational->coveragePercent = 100; }},
        {"keys in camel case already",
         [](Json& r) {
             auto& operational = r["data"]["status"]["operational"];
             operational["totalFrames"] = operational["total_frames"];
             operational.erase("total_frames");
             r["meta"]["currentDatetime"] = r["meta"]["current_datetime"];
             r["meta"].erase("current_datetime");
         },
         [](SupportContextSnapshot&) {}},
        {"upper-case keys",
         [](Json& r) {
             auto& data = r["data"];
             data["CONTEXT_WINDOW_SECONDS"] = 60;
             data.erase("context_window_seconds");
         },
         [](SupportContextSnapshot& s) { s.windowSeconds = 60; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SupportContextSnapshot expected = fullSnapshot();
        c.expected(expected);
        EXPECT_EQ(decodeSupportContextReply(edited(c.edit)), expected);
    }
}

TEST(SupportContextReply, RefusesAReplyOfAnotherShapeSayingWhere) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;  // the start of the error's text
    };
    const Case cases[] = {
        {"empty output", "", "not JSON"},
        {"not JSON", "Failed to serialize JSON\n", "not JSON"},
        {"invalid UTF-8 in a string", "{\"meta\": \"\xFF\"}", "not JSON"},
        {"not an object", "[1, 2]", "the reply: not an object"},
        {"the tool's error envelope",
         R"({"ok": false, "api_version": 2, "data": null, "meta": null, "error": {"code": "X"}})",
         "meta: missing"},
        {"no frames of the last five minutes",
         edited([](Json& r) { r["data"]["status"]["operational"].erase("frames_last_5min"); }),
         "data.status.operational.framesLast5Min: missing"},
        {"activity null", edited([](Json& r) { r["data"]["status"]["recorder_likely_active"] = nullptr; }),
         "data.status.recorderLikelyActive: missing"},
        {"activity as text", edited([](Json& r) { r["data"]["status"]["recorder_likely_active"] = "yes"; }),
         "data.status.recorderLikelyActive: not a boolean"},
        {"a window with a fraction", edited([](Json& r) { r["data"]["context_window_seconds"] = 7200.0; }),
         "data.contextWindowSeconds: not an integer"},
        {"a count beyond 64 bits", edited([](Json& r) {
             r["data"]["status"]["operational"]["total_frames"] = 18446744073709551615ULL;
         }),
         "data.status.operational.totalFrames: not an integer"},
        {"a count as text",
         edited([](Json& r) { r["data"]["status"]["operational"]["pending_frames"] = "40"; }),
         "data.status.operational.pendingFrames: not an integer"},
        {"coverage as text",
         edited([](Json& r) { r["data"]["status"]["operational"]["coverage_percent"] = "87"; }),
         "data.status.operational.coveragePercent: not a number"},
        {"an application that is a number",
         edited([](Json& r) { r["data"]["recent_observations"][0]["applications"][1] = 7; }),
         "data.recentObservations[0].applications[1]: not a string"},
        {"an observation without a description",
         edited([](Json& r) { r["data"]["recent_observations"][1].erase("vlm_description"); }),
         "data.recentObservations[1].vlmDescription: missing"},
        {"observations not a list",
         edited([](Json& r) { r["data"]["recent_observations"] = Json::object(); }),
         "data.recentObservations: not an array"},
        {"a bridge health without status",
         edited([](Json& r) { r["data"]["status"]["bridge_health"].erase("status"); }),
         "data.status.bridgeHealth.status: missing"},
        {"operational as a list", edited([](Json& r) { r["data"]["status"]["operational"] = Json::array(); }),
         "data.status.operational: not an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decodeSupportContextReply(c.text);
            ADD_FAILURE() << "decoded";
        } catch (const SupportContextReplyError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.message)) << error.what();
        }
    }
}

}  // namespace
}  // namespace orvalen::support
