// CheckoutPaths.h: the folders of this checkout that tests read from or run things from: the
// checkout itself (fixtures beside the tests), testing/ (the Python reference and model writers) and
// .deps/ (what scripts/setup installed). Fixed by the build. Tests find their files through these,
// not through __FILE__: an object from the compiler cache may have been compiled in another checkout.
#pragma once

#include <filesystem>

namespace orvalen::testing {

std::filesystem::path checkoutFolder();
std::filesystem::path testingFolder();
std::filesystem::path depsFolder();

// The model bridge with the tests' deterministic backend (testing/bridge_test_backend): the tests
// start it in place of the shipped bridge script, through ORVALEN_BRIDGE_PATH.
std::filesystem::path bridgeTestBackendScript();

}  // namespace orvalen::testing
