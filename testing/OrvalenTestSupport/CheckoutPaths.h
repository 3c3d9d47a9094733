// CheckoutPaths.h: the folders of this checkout that tests run things from: testing/ (the Python
// reference and model writers) and .deps/ (what scripts/setup installed). Fixed by the build.
#pragma once

#include <filesystem>

namespace orvalen::testing {

std::filesystem::path testingFolder();
std::filesystem::path depsFolder();

}  // namespace orvalen::testing
