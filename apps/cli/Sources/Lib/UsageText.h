// UsageText.h: the fixed texts of orvalen-query: the usage text (standard error, no final line
// feed), the version line and the command manifest that --help --json prints for agents.
#pragma once

#include <string_view>

namespace orvalen::query {

struct BuildMetadata {
    static constexpr std::string_view version = "0.6.6-beta";
    static constexpr std::string_view commitSHA = "8eae224";
};

extern const std::string_view kUsageText;
extern const std::string_view kVersionLine;      // with its line feed
extern const std::string_view kCommandManifest;  // with its line feed

}  // namespace orvalen::query
