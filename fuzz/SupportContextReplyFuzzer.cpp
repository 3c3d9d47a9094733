// SupportContextReplyFuzzer.cpp: the query tool's `support-context --json` reply as any bytes. It
// is read whole or refused with SupportContextReplyError, never anything else.
#include <Support/SupportContextReply.h>

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    try {
        (void)orvalen::support::decodeSupportContextReply(reply);
    } catch (const orvalen::support::SupportContextReplyError&) {
    }
    (void)orvalen::support::camelCaseKey(reply);
    return 0;
}
