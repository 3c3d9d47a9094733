// HeadlessWaylandDesktopTests.cpp: the desktop is the test's own whatever the machine has installed:
// its bus starts the portal's permission store and nothing else, so with our portal back end stopped
// no other takes its name.
#include <RecorderTestSupport/HeadlessWaylandDesktop.h>

#include <OrvalenTestSupport/ChildProcess.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvalen::testing {
namespace {

// The reply of the bus daemon's own method as gdbus prints it, or the error.
std::string callBus(const HeadlessWaylandDesktop& desktop, const std::string& method,
                    const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> argv = {"/usr/bin/gdbus", "call",
                                     "--address",      desktop.busAddress(),
                                     "--dest",         "org.freedesktop.DBus",
                                     "--object-path",  "/org/freedesktop/DBus",
                                     "--method",       "org.freedesktop.DBus." + method};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess gdbus(argv);
    const auto exit = gdbus.waitFor(std::chrono::seconds(30));
    return exit ? exit->standardOutput + exit->standardError : "gdbus did not answer";
}

TEST(HeadlessWaylandDesktopSlow, ItsBusStartsThePermissionStoreAndNothingOfTheMachines) {
    if (const auto missing = HeadlessWaylandDesktop::missingParts()) {
        GTEST_SKIP() << *missing;
    }
    HeadlessWaylandDesktop desktop;
    EXPECT_EQ(
        callBus(desktop, "ListActivatableNames"),
        "(['org.freedesktop.DBus', '" + std::string(HeadlessWaylandDesktop::kPermissionStoreName) + "'],)\n");
    // Started on demand (by the portal already, or by this call).
    callBus(desktop, "StartServiceByName", {HeadlessWaylandDesktop::kPermissionStoreName, "0"});
    EXPECT_EQ(callBus(desktop, "NameHasOwner", {HeadlessWaylandDesktop::kPermissionStoreName}), "(true,)\n");

    // Our back end stopped, as the outage tests stop it: a back end installed on the machine cannot
    // take its name, nor the document portal start.
    const std::string backEnd = "org.freedesktop.impl.portal.desktop.wlr";
    desktop.killPortalBackEnd();
    for (const std::string& name : {backEnd, std::string("org.freedesktop.portal.Documents")}) {
        const std::string refused = callBus(desktop, "StartServiceByName", {name, "0"});
        EXPECT_NE(refused.find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos) << refused;
    }
    EXPECT_EQ(callBus(desktop, "NameHasOwner", {backEnd}), "(false,)\n");
    desktop.restartPortalBackEnd();
    EXPECT_EQ(callBus(desktop, "NameHasOwner", {backEnd}), "(true,)\n");
}

}  // namespace
}  // namespace orvalen::testing
