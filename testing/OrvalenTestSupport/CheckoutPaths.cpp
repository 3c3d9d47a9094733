// CheckoutPaths.cpp: see CheckoutPaths.h. The only file that the checkout's absolute paths are
// compiled into, so that every other object is the same in every checkout and a compiler cache
// serves them all.
#include "CheckoutPaths.h"

namespace orvalen::testing {

std::filesystem::path checkoutFolder() {
    return ORVALEN_CHECKOUT_FOLDER;
}

std::filesystem::path testingFolder() {
    return checkoutFolder() / "testing";
}

std::filesystem::path depsFolder() {
    return ORVALEN_DEPS_FOLDER;
}

std::filesystem::path bridgeTestBackendScript() {
    return testingFolder() / "bridge_test_backend" / "bridge_test_backend.py";
}

}  // namespace orvalen::testing
