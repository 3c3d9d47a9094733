// BridgeReplyFuzzer.cpp: what the model bridge sends back, as any bytes: cut into lines by the line
// assembler in two pieces (so a character may be split between reads), each line read as the ready
// line and as a reply to request 7. Nothing here may fail; a line is used or skipped.
#include <Bridge/BridgeProtocol.h>

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    orvalen::bridge::LineAssembler assembler;
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    for (const std::string_view piece : {bytes.substr(0, cut), bytes.substr(cut)}) {
        for (const std::string& line : assembler.append(piece)) {
            (void)orvalen::bridge::readReadyLine(line);
            (void)orvalen::bridge::readReplyLine(line, 7, "test-model");
        }
    }
    return 0;
}
