// SpanMarkerV0.h: the span marker head. It turns a text's word vectors into one vector per candidate
// span: every word is projected once as a span start and once as a span end; a span joins the start
// vector of its first word and the end vector of its last, start first, through a ReLU, and projects
// the joined 2D vector back to width D. The arithmetic is the published GLiNER2 marker's, which its
// weights need.
//
// The three projections come from createProjectionLayer, their Linear layers at positions 0 and 3:
//   projectStart, projectEnd: Linear D→4D, ReLU, Dropout, Linear 4D→D
//   outProject:               Linear 2D→4D, ReLU, Dropout, Linear 4D→D   (inner width 4D, not 8D)
// Weight names under a prefix p: p.projectStart / p.projectEnd / p.outProject + ".0" or ".3" +
// ".weight" or ".bias". Loading prints what it finds on standard output (see loadWeights).
//
// Not thread-safe: the forward pass keeps the halves of outProject's first weight between calls.
#pragma once

#include <Layers/DerivedArrays.h>
#include <Layers/Sequential.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace gliner2::heads {

namespace mx = mlx::core;

class SpanMarkerV0 final : public layers::Module {
public:
    SpanMarkerV0(int hiddenSize, int maxWidth, float dropout);

    // words [B, L, D]; spanIdx [B, L × maxWidth, 2] of (start, end) word indices, each in 0 … L − 1
    // (the caller puts (0, 0) where a span would run past the text and masks it afterwards). Returns
    // [B, L, maxWidth, D]: element [b, i, w] is the span that starts at word i, w + 1 words wide.
    // With `debug` it also prints the trace below on standard output; the result is the same.
    //   SpanMarkerV0 DEBUG:
    //     h (input) L1: <l1>              start_rep L1 / end_rep L1 / start_span_rep L1 / end_span_rep L1
    //     cat (before relu) L1 / cat (after relu) L1
    //     --- outProject layer-by-layer trace ---
    //       [<i>] <type>: L1=<l1>          and after a Linear "        weight L1=<l1>, bias L1=<l1>"
    //     --- end trace ---
    //     out_project output L1: <l1>
    // L1 is the sum of absolute values, printed as the shortest decimal that reads back as that float.
    mx::array operator()(const mx::array& words, const mx::array& spanIdx, bool debug = false) const;

    // For each projection, prints "SpanMarker loading from prefix: <p>", then for p.0.weight, p.0.bias,
    // p.3.weight and p.3.bias "  <key>: FOUND [shape]" or "  <key>: ⚠️ MISSING", and hands layers 0 and
    // 3 what was found, with the debug keys p.0 and p.3 (so missing arrays are reported again by
    // updateLinearWeights). A missing array leaves its parameter as it was. Never fails.
    void loadWeights(const layers::WeightMap& weights, std::string_view prefix);

    int maxWidth() const { return maxWidth_; }
    int hiddenSize() const { return hiddenSize_; }
    layers::Sequential& projectStart() { return *projectStart_; }
    layers::Sequential& projectEnd() { return *projectEnd_; }
    layers::Sequential& outProject() { return *outProject_; }
    const layers::Sequential& outProject() const { return *outProject_; }

private:
    mx::array joinedOutProject(const mx::array& startRep, const mx::array& endRep, const mx::array& startIdx,
                               const mx::array& endIdx) const;
    mx::array tracedOutProject(const mx::array& joined) const;

    int maxWidth_;
    int hiddenSize_;
    std::unique_ptr<layers::Sequential> projectStart_;
    std::unique_ptr<layers::Sequential> projectEnd_;
    std::unique_ptr<layers::Sequential> outProject_;
    // outProject's first weight split into its start and end halves, kept until it is replaced.
    mutable layers::DerivedArrays weightHalves_;
};

}  // namespace gliner2::heads
