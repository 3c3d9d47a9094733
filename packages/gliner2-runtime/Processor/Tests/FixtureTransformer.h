// FixtureTransformer.h: a schema transformer over the tokenizer's hand-made test fixture, whose
// special tokens include "[P]" 100, "[E]" 101, "[SEP_TEXT]" 102, "[SEP_STRUCT]" 103, "[C]" 104,
// "[R]" 105 and "[L]" 106 (see Tokenizer/Tests/UnigramTokenizerTests.cpp).
#pragma once

#include <Processor/Schema.h>
#include <Processor/SchemaTransformer.h>

#include <OrvalenTestSupport/CheckoutPaths.h>

#include <filesystem>

namespace gliner2::testing {

inline std::filesystem::path tokenizerFixtureFolder() {
    return ::orvalen::testing::checkoutFolder() / "packages/gliner2-runtime/Tokenizer/Tests/Fixtures";
}

inline const SchemaTransformer& fixtureTransformer() {
    static const SchemaTransformer transformer =
        SchemaTransformer::createFromLocalDirectory(tokenizerFixtureFolder(), TokenPoolingType::first);
    return transformer;
}

// The recorder's entity schema: ten types in the recorder's order.
inline SchemaMap recorderEntitySchema() {
    return Schema()
        .entities(std::vector<std::string>{"software tool", "app", "company", "website",
                                           "programming language", "framework", "platform", "person",
                                           "location", "event"})
        .build();
}

}  // namespace gliner2::testing
