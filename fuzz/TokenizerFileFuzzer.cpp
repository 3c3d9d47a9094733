// TokenizerFileFuzzer.cpp: a model's tokenizer.json as any bytes, then a text to tokenize with it.
// The input is the file up to its first NUL byte (JSON never holds one) and the text after it.
// Building the tokenizer either fails with the documented errors or gives one that tokenizes,
// encodes and decodes any text.
#include <Tokenizer/TokenizerError.h>
#include <Tokenizer/UnigramTokenizer.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view file = input.substr(0, split);
    const std::string_view text = split == std::string_view::npos ? "" : input.substr(split + 1);
    try {
        const gliner2::UnigramTokenizer tokenizer(file);
        const auto ids = tokenizer.encodeWithSpecialTokens(text);
        (void)tokenizer.decode(ids);
        (void)tokenizer.idsToTokens(ids);
    } catch (const nlohmann::json::parse_error&) {
    } catch (const gliner2::TokenizerError&) {
    }
    return 0;
}
