// SpecialTokens.h: the marker and separator texts the input processor places in a model input.
// They must be special tokens of the tokenizer file, so that each is one id and idToToken finds it
// again. "[P]" opens a task; "[E]", "[R]", "[L]" and "[C]" precede each entity type, relation
// field, classification label and structure field; "[SEP_STRUCT]" separates two tasks' prompts and
// "[SEP_TEXT]" the prompts from the text. "[DESCRIPTION]" occurs only inside a prompt header.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace gliner2 {

struct SpecialTokens {
    static constexpr std::string_view sepStruct = "[SEP_STRUCT]";
    static constexpr std::string_view sepText = "[SEP_TEXT]";
    static constexpr std::string_view pToken = "[P]";
    static constexpr std::string_view cToken = "[C]";
    static constexpr std::string_view eToken = "[E]";
    static constexpr std::string_view rToken = "[R]";
    static constexpr std::string_view lToken = "[L]";
    static constexpr std::string_view exampleToken = "[EXAMPLE]";
    static constexpr std::string_view outputToken = "[OUTPUT]";
    static constexpr std::string_view descToken = "[DESCRIPTION]";

    static constexpr std::array<std::string_view, 10> all = {
        sepStruct, sepText, pToken, cToken, eToken, rToken, lToken, exampleToken, outputToken, descToken};
    // The markers whose encoder vectors stand for a task and its fields.
    static constexpr std::array<std::string_view, 5> embeddingTokens = {pToken, cToken, eToken, rToken,
                                                                        lToken};

    static constexpr bool isEmbeddingToken(std::string_view token) {
        return std::find(embeddingTokens.begin(), embeddingTokens.end(), token) != embeddingTokens.end();
    }
};

}  // namespace gliner2
