// LifecyclePartFixture.h: a part of the recorder's life cycle as its tests run it, without a screen,
// a tray or a bridge: what the person sees as recording fakes over one journal (DelegateFakes.h),
// the real status mirror over the recording view model, and a real composition root in a temporary
// home (its pool, its asset lock, the stores a test opens) whose clock and main actor move only
// when the test moves them. Each part's test makes the part over these and fakes of its ports.
#pragma once

#include <App/Surfaces/LifecycleSurfaces.h>
#include <App/RecorderComponents.h>
#include <App/Surfaces/RecorderStatusMirror.h>

#include "DelegateFakes.h"
#include "MainActorPumping.h"

#include <OrvalenTestSupport/TemporaryHome.h>
#include <RecorderTestSupport/ManualMainActor.h>
#include <RecorderTestSupport/ManualTaskClock.h>
#include <RecorderTestSupport/ScopedLogCapture.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orvalen::app::testing {

class LifecyclePartTest : public ::testing::Test {
protected:
    LifecyclePartTest() {
        surfaces_.showOn(&tray_, &window_, &monitor_);
        mirror_.showOn(&tray_, &monitor_);
        journal_.clear();  // the mirror's first telling: the start-up's state
    }

    template <typename Condition>
    void pumpUntil(Condition condition) {
        pumpMainActorUntil(mainActor_, condition);
    }
    void settle() { settleMainActor(mainActor_); }
    // Runs `body` on the main actor and pumps it until it has ended; rethrows.
    template <typename T>
    T runOnMain(asio::awaitable<T> body) {
        return runToEndOnMainActor(mainActor_, components_.mainExecutor(), std::move(body));
    }

    std::vector<std::string> recorderLines() const { return log_.messagesStartingWith("[orvalen-recorder]"); }
    std::vector<std::string> stateLines() const { return log_.messagesStartingWith("[RecorderState]"); }
    // Of the journal's lines that start with `prefix`, what follows it, in order.
    std::vector<std::string> journalEntries(const std::string& prefix) const {
        return entriesAfter(journal_, prefix);
    }
    std::vector<std::string> menuStatuses() const { return journalEntries("MB setStatus "); }

    ::orvalen::testing::TemporaryHome home_;
    ::orvalen::testing::ScopedEnvironmentVariable pathFolders_{"ORVALEN_PATH_FOLDERS",
                                                               (home_.path() / "bin").string()};
    ::orvalen::testing::ScopedLogCapture log_;
    Journal journal_;
    ::orvalen::testing::ManualMainActor mainActor_;  // outlives the components: work still posted ends there
    ::orvalen::testing::ManualTaskClock* clock_ = nullptr;  // the components' own
    RecorderComponents components_{mainActor_, home_.orvalenFolder(), RecorderComponents::kPoolThreads,
                                   [this] {
                                       auto clock = std::make_unique<::orvalen::testing::ManualTaskClock>();
                                       clock_ = clock.get();
                                       return clock;
                                   }()};
    RecordingViewModel viewModel_{journal_};
    RecordingTray tray_{journal_};
    RecordingWindow window_{journal_};
    RecordingPipelineMonitor monitor_{journal_};
    RecorderStatusMirror mirror_{viewModel_};
    LifecycleSurfaces surfaces_{viewModel_, mirror_};
};

}  // namespace orvalen::app::testing
