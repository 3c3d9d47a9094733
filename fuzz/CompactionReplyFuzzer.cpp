// CompactionReplyFuzzer.cpp: the language model's reply to a compaction prompt as any bytes. Each
// group read from it has a label and a summary, names only the raw blocks offered, an anchor only
// among the threads offered, and an activity only among the eight words.
#include <Language/Prompts.h>
#include <Language/ReplyText.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using orvalen::language::Prompts;
    // Ids as the store writes them, and the short ones a model tends to echo back.
    static const std::set<std::string> rawBlockIds = {"raw-1", "raw-2", "3",
                                                      "5f0c6b8e-2a41-4c1e-9d7a-1b2c3d4e5f60"};
    static const std::set<std::string> anchorIds = {"anchor-1", "7"};
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    for (const auto& group : Prompts::parseCompactionResponse(reply, rawBlockIds, anchorIds)) {
        bool sound = !group.label.empty() && !group.summary.empty();
        for (const std::string& id : group.blockIds) {
            sound = sound && rawBlockIds.contains(id);
        }
        sound = sound && (!group.anchorId || anchorIds.contains(*group.anchorId));
        sound = sound && (!group.activity || orvalen::language::isActivityWord(*group.activity));
        if (!sound) {
            std::abort();
        }
    }
    return 0;
}
