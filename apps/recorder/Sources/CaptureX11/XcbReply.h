// XcbReply.h: ownership of what libxcb hands back (replies, errors, events). libxcb allocates them
// with malloc and the caller frees them, so each is held in a unique_ptr that calls std::free.
#pragma once

#include <cstdlib>
#include <memory>

namespace orvalen::platform {

template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

// Takes ownership of `reply`, which may be nullptr (a failed request).
template <typename Reply>
XcbReply<Reply> ownedReply(Reply* reply) {
    return XcbReply<Reply>(reply, &std::free);
}

}  // namespace orvalen::platform
