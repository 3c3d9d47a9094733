// WorkProducer.port.h: a source of model work that the inference queue asks for work.
//
// One demand loop per registered job type calls produceWork() over and over, paced by the energy
// policy. The producer submits its jobs to the same queue while produceWork() runs (the queue stays
// free for them meanwhile) and says whether it did a unit of work. Implemented by the frame
// analyzer; produceWork() is an actor call that hops onto the producer's own strand.
#pragma once

#include <asio.hpp>

namespace orvalen::analysis {

class WorkProducer {
public:
    virtual ~WorkProducer() = default;

    // true: did a unit of work (the analyzer analysed a batch). false: nothing to do, or a failed
    // attempt the producer handled itself. Throws when the attempt failed and the producer leaves
    // the reaction to the queue (a pause of 10 s); a cancellation error ends the demand loop.
    virtual asio::awaitable<bool> produceWork() = 0;
};

}  // namespace orvalen::analysis
