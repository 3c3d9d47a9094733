// SupportContextReply.h: reads the query tool's `support-context --json` reply into a
// SupportContextSnapshot. The reply is outside input: anything but a reply of the expected shape is
// refused with a description of what was wrong, never half read.
//
// The reply is one JSON document. Each key is compared in camel case: split at "_", the first word
// lower-cased, every later word with an upper-case first letter (a letter right after a digit counts
// as a first letter) and the rest lower-cased, so "frames_last_5min" reads as framesLast5Min; a key
// without "_" is compared as it stands. Keys no field asks for are ignored. A required key must be
// present and not null; an optional one may be missing or null, both meaning absent. Integers must
// be JSON integers within 64 bits, the coverage any JSON number, booleans true or false, texts
// strings; nothing is converted between types. Read: meta.current_datetime, and of data the window,
// the observations (timestamp, vlm_description, applications) and the status (recorder activity,
// the operational figures and the bridge health, both optional).
#pragma once

#include <Support/SupportContextSnapshot.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace orvalen::support {

// What was wrong with the reply, for example `data.status.operational.framesLast5Min: missing`.
struct SupportContextReplyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws SupportContextReplyError.
SupportContextSnapshot decodeSupportContextReply(std::string_view text);

// The camel-case form of a reply key (see above).
std::string camelCaseKey(std::string_view key);

}  // namespace orvalen::support
