// CompactionGate.h: lets one compaction at a time read pending blocks and write their work thread.
// The compactor's calls interleave at every await (a flush may start while produceWork() waits for
// the model); without the gate two of them could take the same pending blocks and absorb them
// twice. A compaction awaits enter() and holds the Turn it gets; destroying the Turn hands the gate
// to the first waiter, in the order they came. Strand only, apart from a waiter's cancellation,
// which hops onto the strand.
#pragma once

#include <Analysis/JobResumption.h>
#include <Foundation/Actor.h>

#include <asio.hpp>

#include <deque>
#include <memory>
#include <utility>

namespace orvalen::topicblocks {

class CompactionGate {
public:
    class Turn {
    public:
        explicit Turn(CompactionGate& gate) : gate_(&gate) {}
        ~Turn();
        Turn(Turn&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        CompactionGate* gate_;  // nullptr once moved from
    };

    // `strand`: the compactor's; enter() and every Turn are used only there.
    explicit CompactionGate(Strand strand) : strand_(std::move(strand)) {}

    // Resumes once no other Turn is held. A wait whose caller is cancelled throws the cancellation
    // error (asio's operation_aborted) and leaves its place in the line.
    asio::awaitable<Turn> enter();

private:
    using Waiter = analysis::JobResumption<bool>;

    void release();
    void withdraw(const std::shared_ptr<Waiter>& waiter);

    Strand strand_;
    bool held_ = false;                            // strand; stays true while the gate is handed on
    std::deque<std::shared_ptr<Waiter>> waiters_;  // strand; oldest first
};

}  // namespace orvalen::topicblocks
