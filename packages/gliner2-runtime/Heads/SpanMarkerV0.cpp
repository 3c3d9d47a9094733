#include "SpanMarkerV0.h"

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

// startRep[b, index[b, s], :] for every b and s: the word vectors of the given word indices.
mx::array wordsAt(const mx::array& words, const mx::array& index) {
    const mx::Shape target{index.shape(0), index.shape(1), words.shape(2)};
    return mx::take_along_axis(words, mx::broadcast_to(mx::expand_dims(index, 2), target), 1);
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
    const mx::array startSpan = wordsAt(startRep, startIdx);
    const mx::array endSpan = wordsAt(endRep, endIdx);
    const mx::array joined = mx::concatenate({startSpan, endSpan}, -1);
    // The published marker applies a ReLU to the joined vector even though outProject starts with a
    // Linear layer; leaving it out changes every span whose joined vector has a negative element.
    const mx::array activated = mx::maximum(joined, mx::array(0.0f, joined.dtype()));
    if (!debug) {
        return mx::reshape((*outProject_)(activated), {words.shape(0), words.shape(1), maxWidth_, words.shape(2)});
    }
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
    return mx::reshape(out, {words.shape(0), words.shape(1), maxWidth_, words.shape(2)});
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
                      << ", bias L1=" << (linear->hasBias() ? l1Text(linear->bias()) : std::string("0")) << "\n";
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
