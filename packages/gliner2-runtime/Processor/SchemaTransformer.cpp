#include "SchemaTransformer.h"

#include <Processor/SchemaPrompts.h>
#include <Processor/SpecialTokens.h>
#include <Tokenizer/UnicodeText.h>

namespace gliner2 {

namespace {

// The element sequence of the input: the prompts with "[SEP_STRUCT]" between them (none after the
// last), "[SEP_TEXT]", then the text's elements.
std::vector<std::string> combinedElements(const std::vector<SchemaPrompt>& prompts,
                                          const std::vector<std::string>& textTokens) {
    std::vector<std::string> elements;
    for (std::size_t i = 0; i < prompts.size(); ++i) {
        if (i > 0) {
            elements.emplace_back(SpecialTokens::sepStruct);
        }
        elements.insert(elements.end(), prompts[i].elements.begin(), prompts[i].elements.end());
    }
    elements.emplace_back(SpecialTokens::sepText);
    elements.insert(elements.end(), textTokens.begin(), textTokens.end());
    return elements;
}

// Tokenises every element and maps each of its ids to the element's position, segment and schema.
// An "[SEP_STRUCT]" belongs to the prompt it closes; "[SEP_TEXT]" and the text to the schema index
// equal to the number of prompts. An element without pieces adds nothing but keeps its position.
void formatInputWithMapping(const UnigramTokenizer& tokenizer, const std::vector<std::string>& elements,
                            std::size_t promptCount, TransformedRecord& record) {
    std::size_t schemaIndex = 0;
    bool inText = false;
    for (std::size_t position = 0; position < elements.size(); ++position) {
        const std::string& element = elements[position];
        MappedIndex mapped{SegmentType::schema, position, schemaIndex};
        if (element == SpecialTokens::sepText) {
            mapped = {SegmentType::sep, position, promptCount};
            inText = true;
        } else if (inText) {
            mapped = {SegmentType::text, position, promptCount};
        } else if (element == SpecialTokens::sepStruct) {
            ++schemaIndex;
        }
        for (const TokenId id : tokenizer.tokensToIds(tokenizer.tokenize(element))) {
            record.inputIds.push_back(id);
            record.mappedIndices.push_back(mapped);
        }
    }
}

}  // namespace

SchemaTransformer::SchemaTransformer(UnigramTokenizer tokenizer, TokenPoolingType tokenPooling)
    : tokenizer_(std::move(tokenizer)), tokenPooling_(tokenPooling) {}

SchemaTransformer SchemaTransformer::createFromLocalDirectory(const std::filesystem::path& directory,
                                                              TokenPoolingType tokenPooling) {
    return SchemaTransformer(UnigramTokenizer::fromFile(directory / "tokenizer.json"), tokenPooling);
}

std::string SchemaTransformer::normalizeText(std::string_view text) {
    std::string normalized = toValidUtf8(text);
    if (normalized.empty()) {
        return ".";
    }
    const std::vector<std::size_t> boundaries = characterBoundaries(normalized);
    const std::string_view lastCharacter =
        std::string_view(normalized).substr(boundaries[boundaries.size() - 2]);
    if (lastCharacter != "." && lastCharacter != "!" && lastCharacter != "?") {
        normalized += ".";
    }
    return normalized;
}

TransformedRecord SchemaTransformer::transform(std::string_view text, const SchemaMap& schema) const {
    TransformedRecord record;
    record.text = normalizeText(text);
    record.schema = schema;
    record.textTokens = buildClassificationPrefix(schema);
    const std::vector<Token> words = wordSplitter_.tokenize(record.text, true);
    for (const Token& word : words) {
        record.textTokens.push_back(word.text);
    }
    record.startTokenIdx = starts(words);
    record.endTokenIdx = ends(words);

    const std::vector<SchemaPrompt> prompts = buildSchemaOutputs(schema);
    for (const SchemaPrompt& prompt : prompts) {
        record.schemaTokensList.push_back(prompt.elements);
        record.taskTypes.push_back(prompt.taskType);
        record.structureLabels.push_back(prompt.labelValue);
    }
    formatInputWithMapping(tokenizer_, combinedElements(prompts, record.textTokens), prompts.size(), record);
    return record;
}

}  // namespace gliner2
