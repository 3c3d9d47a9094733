#include "Output.h"

#include <OrvalenFoundation/IsoTime.h>

namespace orvalen::query {

bool writeText(std::FILE* stream, std::string_view text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && written && std::ferror(stream) == 0;
}

bool writeJSON(const nlohmann::json& reply, Output& output) {
    std::string text;
    try {
        text = reply.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        text.clear();
    }
    if (!text.empty()) {
        text.push_back('\n');
        if (writeText(output.out, text)) {
            return true;
        }
    }
    writeText(output.err, "Failed to serialize JSON\n");
    return false;
}

void outputErrorJSON(const std::string& code, const std::string& message, double now, Output& output) {
    nlohmann::json reply = {
        {"ok", false},
        {"api_version", kApiVersion},
        {"data", nullptr},
        {"meta", nullptr},
        {"error", {{"code", code}, {"message", message}, {"timestamp", formatIsoUtc(now)}}},
    };
    writeJSON(reply, output);
}

nlohmann::json successEnvelope(nlohmann::json data, nlohmann::json meta) {
    return {
        {"ok", true},       {"api_version", kApiVersion}, {"data", std::move(data)},
        {"error", nullptr}, {"meta", std::move(meta)},
    };
}

nlohmann::json sharedMeta(double now, const LocalCalendar& calendar) {
    return {
        {"timezone", calendar.zoneIdentifier()},
        {"current_date", calendar.formatDate(now)},
        {"current_datetime", calendar.formatDateTimeWithOffset(now)},
    };
}

}  // namespace orvalen::query
