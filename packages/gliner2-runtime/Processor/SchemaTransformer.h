// SchemaTransformer.h: the GLiNER2 input processor. For one text and one schema map it builds the
// model input: every task's prompt, joined by "[SEP_STRUCT]", then "[SEP_TEXT]", then the
// classification prefix and the text's lower-cased words; each element is tokenised on its own
// and every sub-token id is mapped back to its element and schema (TransformedRecord). No start or
// end token is added and nothing is truncated.
//
// Built once per model load with its tokenizer and read-only afterwards: transform() may run on
// several threads at once.
#pragma once

#include <Processor/SchemaMap.h>
#include <Config/TokenPoolingType.h>
#include <Processor/TransformedRecord.h>
#include <Processor/WhitespaceTokenSplitter.h>
#include <Tokenizer/UnigramTokenizer.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace gliner2 {

class SchemaTransformer {
public:
    SchemaTransformer(UnigramTokenizer tokenizer, TokenPoolingType tokenPooling);
    // Reads <directory>/tokenizer.json; passes on the file's read error and the tokenizer's errors.
    static SchemaTransformer createFromLocalDirectory(const std::filesystem::path& directory,
                                                      TokenPoolingType tokenPooling);

    // An empty text becomes "."; a text whose last character is not ".", "!" or "?" gets a "."
    // (trailing whitespace stays). Applying it twice changes nothing. Invalid UTF-8 reads as U+FFFD.
    static std::string normalizeText(std::string_view text);

    // Never fails: schema parts of unexpected types are ignored, down to no prompt at all.
    TransformedRecord transform(std::string_view text, const SchemaMap& schema) const;

    const UnigramTokenizer& tokenizer() const { return tokenizer_; }
    TokenPoolingType tokenPooling() const { return tokenPooling_; }
    // Kept for callers that train; nothing here reads it.
    bool isTraining() const { return isTraining_; }
    void setTraining(bool training) { isTraining_ = training; }

private:
    UnigramTokenizer tokenizer_;
    WhitespaceTokenSplitter wordSplitter_;
    TokenPoolingType tokenPooling_;
    bool isTraining_ = false;
};

}  // namespace gliner2
