// FrameReplyFuzzer.cpp: the vision-language model's reply to a frame batch as any bytes. The
// lenient parser never fails, and every description it gives carries one of the eight activity
// words.
#include <Language/ReplyText.h>
#include <Language/ResponseParser.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    for (const auto& description : orvalen::language::ResponseParser::parseInterleavedOutput(reply)) {
        if (!orvalen::language::isActivityWord(description.activity)) {
            std::abort();
        }
    }
    return 0;
}
