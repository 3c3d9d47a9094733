#include "SpanMarkerV0.h"

#include <Layers/KernelOps.h>
#include <Layers/Linear.h>
#include <Layers/MlpBuilders.h>
#include <Layers/ModuleUpdates.h>
#include <Layers/ShapeText.h>

#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <charconv>
#include <cstdlib>
#include <cxxabi.h>
#include <iostream>
#include <string>
#include <typeinfo>
#include <vector>

namespace gliner2::heads {

namespace {

// The sum of the absolute values, as the shortest decimal that reads back as the same float.
std::string l1Text(const mx::array& values) {
    mx::array sum = mx::astype(mx::sum(mx::abs(values)), mx::float32);
    mx::eval(sum);
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, sum.item<float>());
    return std::string(buffer, result.ptr);
}

// "Linear", "ReLU", "Dropout": the layer's class name without its namespace.
std::string typeName(const layers::UnaryLayer& layer) {
    const char* mangled = typeid(layer).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
    std::free(demangled);
    const std::size_t lastColon = name.rfind(':');
    return lastColon == std::string::npos ? name : name.substr(lastColon + 1);
}

// words[b, index[b, s], :] for every b and s: the vectors of the given word indices, [B, S, C]. The
// batch is flattened so that one row gather serves it (mlx gathers whole rows much faster than it
// gathers element by element along an axis).
mx::array wordsAt(const mx::array& words, const mx::array& index) {
    const int batch = words.shape(0);
    const int length = words.shape(1);
    const int width = words.shape(2);
    const mx::array rowOffsets = mx::multiply(mx::arange(batch, mx::int32), mx::array(length, mx::int32));
    const mx::array rows = mx::add(index, mx::expand_dims(rowOffsets, 1));
    const mx::array gathered = mx::take(mx::reshape(words, {batch * length, width}), mx::flatten(rows), 0);
    return mx::reshape(gathered, {batch, index.shape(1), width});
}

void loadProjectionWeights(layers::Sequential& projection, const layers::WeightMap& weights,
                           const std::string& prefix) {
    std::cout << "SpanMarker loading from prefix: " << prefix << "\n";
    for (const char* suffix : {".0.weight", ".0.bias", ".3.weight", ".3.bias"}) {
        const std::string key = prefix + suffix;
        const auto found = weights.find(key);
        if (found != weights.end()) {
            std::cout << "  " << key << ": FOUND " << layers::shapeText(found->second.shape()) << "\n";
        } else {
            std::cout << "  " << key << ": ⚠️ MISSING\n";
        }
    }
    for (const std::size_t index : {std::size_t{0}, std::size_t{3}}) {
        const std::string layerPrefix = prefix + "." + std::to_string(index);
        if (auto* linear = dynamic_cast<layers::Linear*>(&projection.layer(index))) {
            layers::updateLinearWeights(*linear, layers::findWeight(weights, layerPrefix, "weight"),
                                        layers::findWeight(weights, layerPrefix, "bias"), layerPrefix);
        } else {
            std::cout << "❌ ERROR: projection.layers[" << index << "] is not a Linear layer!\n";
        }
    }
}

}  // namespace

SpanMarkerV0::SpanMarkerV0(int hiddenSize, int maxWidth, float dropout)
    : maxWidth_(maxWidth),
      hiddenSize_(hiddenSize),
      projectStart_(layers::createProjectionLayer(hiddenSize, dropout)),
      projectEnd_(layers::createProjectionLayer(hiddenSize, dropout)),
      outProject_(layers::createProjectionLayer(2 * hiddenSize, dropout, hiddenSize)) {
    addChild("projectStart", *projectStart_);
    addChild("projectEnd", *projectEnd_);
    addChild("outProject", *outProject_);
}

mx::array SpanMarkerV0::operator()(const mx::array& words, const mx::array& spanIdx, bool debug) const {
    const mx::array startRep = (*projectStart_)(words);
    const mx::array endRep = (*projectEnd_)(words);
    const int batch = spanIdx.shape(0);
    const int spans = spanIdx.shape(1);
    const mx::array startIdx = mx::reshape(mx::slice(spanIdx, {0, 0, 0}, {batch, spans, 1}), {batch, spans});
    const mx::array endIdx = mx::reshape(mx::slice(spanIdx, {0, 0, 1}, {batch, spans, 2}), {batch, spans});
    const mx::Shape result{words.shape(0), words.shape(1), maxWidth_, words.shape(2)};
    if (!debug) {
        return mx::reshape(joinedOutProject(startRep, endRep, startIdx, endIdx), result);
    }
    const mx::array startSpan = wordsAt(startRep, startIdx);
    const mx::array endSpan = wordsAt(endRep, endIdx);
    const mx::array joined = mx::concatenate({startSpan, endSpan}, -1);
    // The published marker applies a ReLU to the joined vector even though outProject starts with a
    // Linear layer; leaving it out changes every span whose joined vector has a negative element.
    const mx::array activated = mx::maximum(joined, mx::array(0.0f, joined.dtype()));
    std::cout << "SpanMarkerV0 DEBUG:\n"
              << "  h (input) L1: " << l1Text(words) << "\n"
              << "  start_rep L1: " << l1Text(startRep) << "\n"
              << "  end_rep L1: " << l1Text(endRep) << "\n"
              << "  start_span_rep L1: " << l1Text(startSpan) << "\n"
              << "  end_span_rep L1: " << l1Text(endSpan) << "\n"
              << "  cat (before relu) L1: " << l1Text(joined) << "\n"
              << "  cat (after relu) L1: " << l1Text(activated) << "\n";
    const mx::array out = tracedOutProject(activated);
    std::cout << "  out_project output L1: " << l1Text(out) << "\n";
    return mx::reshape(out, result);
}

// outProject(relu(concat(start[i], end[j]))) without building the joined vectors: outProject's first
// Linear layer splits into a start half and an end half, W·[a; b] = W_a·a + W_b·b, and the ReLU acts
// on each half alone, so the halves are projected once per word and summed per span. Words are 8
// times fewer than spans, which makes this the cheaper order by far (the first layer is 2D→4D).
mx::array SpanMarkerV0::joinedOutProject(const mx::array& startRep, const mx::array& endRep,
                                         const mx::array& startIdx, const mx::array& endIdx) const {
    const auto& first = dynamic_cast<const layers::Linear&>(outProject_->layer(0));
    // The halves as arrays of their own: mlx multiplies a strided slice of a matrix many times more
    // slowly than a contiguous one, so they are copied once per weight and kept.
    const std::vector<mx::array>& halves = weightHalves_.get({first.weight()}, [&] {
        const int inner = first.weight().shape(0);
        return std::vector<mx::array>{
            mx::contiguous(mx::slice(first.weight(), {0, 0}, {inner, hiddenSize_})),
            mx::contiguous(mx::slice(first.weight(), {0, hiddenSize_}, {inner, 2 * hiddenSize_}))};
    });
    const mx::array zero(0.0f, startRep.dtype());
    const std::optional<mx::array> bias =
        first.hasBias() ? std::optional<mx::array>(first.bias()) : std::nullopt;
    const mx::array startPart =
        layers::linearKernel(mx::maximum(startRep, zero), {{halves[0], std::nullopt}});
    const mx::array endPart = layers::linearKernel(mx::maximum(endRep, zero), {{halves[1], bias}});
    mx::array output = mx::add(wordsAt(startPart, startIdx), wordsAt(endPart, endIdx));
    for (std::size_t index = 1; index < outProject_->size(); ++index) {
        output = outProject_->layer(index)(output);
    }
    return output;
}

// outProject applied one layer at a time, printing each layer's output and a Linear layer's weights.
mx::array SpanMarkerV0::tracedOutProject(const mx::array& joined) const {
    std::cout << "  --- outProject layer-by-layer trace ---\n";
    mx::array output = joined;
    for (std::size_t index = 0; index < outProject_->size(); ++index) {
        const layers::UnaryLayer& layer = outProject_->layer(index);
        output = layer(output);
        std::cout << "    [" << index << "] " << typeName(layer) << ": L1=" << l1Text(output) << "\n";
        if (const auto* linear = dynamic_cast<const layers::Linear*>(&layer)) {
            std::cout << "        weight L1=" << l1Text(linear->weight())
                      << ", bias L1=" << (linear->hasBias() ? l1Text(linear->bias()) : std::string("0"))
                      << "\n";
        }
    }
    std::cout << "  --- end trace ---\n";
    return output;
}

void SpanMarkerV0::loadWeights(const layers::WeightMap& weights, std::string_view prefix) {
    loadProjectionWeights(*projectStart_, weights, layers::joinName(prefix, "projectStart"));
    loadProjectionWeights(*projectEnd_, weights, layers::joinName(prefix, "projectEnd"));
    loadProjectionWeights(*outProject_, weights, layers::joinName(prefix, "outProject"));
}

}  // namespace gliner2::heads
