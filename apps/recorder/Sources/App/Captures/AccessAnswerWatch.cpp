// AccessAnswerWatch.cpp: see AccessAnswerWatch.h.
#include "AccessAnswerWatch.h"

namespace orvalen::app {

using Access = status::RecorderFacts::Access;

void AccessAnswerWatch::noteAnswer() {
    if (mirror_.facts().access == Access::granted || mirror_.facts().access == Access::unknown) {
        return;
    }
    Access access = Access::missing;
    switch (permission_.answer()) {
        case capture::ScreenCapturePermission::Answer::asking:
            access = Access::asking;
            break;
        case capture::ScreenCapturePermission::Answer::cancelled:
            access = Access::cancelled;
            break;
        case capture::ScreenCapturePermission::Answer::none:
            break;
    }
    mirror_.update([access](status::RecorderFacts& facts) { facts.access = access; });
}

void AccessAnswerWatch::watch() {
    noteAnswer();
    if (task_ || mirror_.facts().access != Access::asking) {
        return;  // no dialog is up (X11 has none), or it is watched already
    }
    task_ = MainActorTask::start(executor_, watchWhileAsking(), "[orvalen-recorder]");
}

void AccessAnswerWatch::cancel() {
    if (task_) {
        task_->cancel();
    }
}

asio::awaitable<void> AccessAnswerWatch::watchWhileAsking() {
    const std::weak_ptr<void> alive = lifetime_.watch();
    while (mirror_.facts().access == Access::asking) {
        co_await clock_.sleepFor(kInterval);
        if (!alive.lock()) {
            co_return;
        }
        noteAnswer();
    }
    task_.reset();
}

}  // namespace orvalen::app
