// TinyModel.h: the model folders these suites load: the float64 reference writes a tiny checkpoint
// with the real file layout and tensor names (testing/gliner2_reference/tiny_checkpoint.py: hidden
// size 48, vocabulary 256, the heads in the training checkpoint's names).
#pragma once

#include <Hub/ModelHubClient.h>

#include <Gliner2TestSupport/Gliner2Reference.h>

#include <filesystem>
#include <string>

namespace gliner2::testing {

inline constexpr int kTinyHidden = 48;
inline constexpr int kTinyVocab = 256;
inline constexpr int kTinyMaxWidth = 8;
// The count the tiny checkpoint's count predictor picks for any text.
inline constexpr int kTinyPredictedCount = 2;

// "single" (model.safetensors) or "two-file" (gliner2_weights + encoder_weights).
inline std::filesystem::path writeTinyCheckpoint(const std::filesystem::path& folder,
                                                 const std::string& layout = "single") {
    orvalen::testing::runGliner2Reference({"checkpoint", folder.string(), "--layout", layout});
    return folder;
}

// Hub options for loads that must never reach a hub: port 9 (discard) on the loopback has no server.
inline hub::ModelHubOptions unusedHub(const std::filesystem::path& cacheFolder) {
    return {"http://127.0.0.1:9", cacheFolder};
}

}  // namespace gliner2::testing
