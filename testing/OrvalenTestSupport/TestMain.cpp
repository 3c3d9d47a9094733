// TestMain.cpp: the main() of every test program. Before any test runs, HOME points at a fresh
// folder of the process's own, and the XDG base folders (which would lead elsewhere, and which the
// settings, the autostart entry and pip's cache follow) are unset, so that they follow it. Whatever
// a test reaches through the home without a TemporaryHome of its own, above all the recorder's log,
// which every log() line appends to ~/.orvalen/logs/recorder.log of the home it first saw, lands
// there and never in the home of whoever runs the tests. The folder is removed at the end.
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const orvalen::testing::TemporaryHome processHome;
    std::vector<std::unique_ptr<orvalen::testing::ScopedEnvironmentVariable>> baseFolders;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        baseFolders.push_back(
            std::make_unique<orvalen::testing::ScopedEnvironmentVariable>(name, std::nullopt));
    }
    return RUN_ALL_TESTS();
}
