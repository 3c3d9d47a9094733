// UsageText.h: the fixed texts of orvalen-query: the usage text (standard error, no final line
// feed), the version line and the command manifest that --help --json prints for agents.
#pragma once

#include <string>
#include <string_view>

namespace orvalen::query {

extern const std::string_view kUsageText;
// "orvalen-query <version> (<commit>)" with its line feed, from the build stamp the recorder logs.
std::string versionLine();
extern const std::string_view kCommandManifest;  // with its line feed

}  // namespace orvalen::query
