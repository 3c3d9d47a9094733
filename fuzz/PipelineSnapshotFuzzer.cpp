// PipelineSnapshotFuzzer.cpp: pipeline-status.json as any bytes. A text the reader accepts must
// survive the writer: encoding it and reading it back gives the same snapshot.
#include <OrvalenStatusFiles/PipelineSnapshot.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using orvalen::statusfiles::PipelineSnapshot;
    const auto snapshot =
        PipelineSnapshot::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (snapshot && PipelineSnapshot::decode(snapshot->encode()) != snapshot) {
        std::abort();
    }
    return 0;
}
