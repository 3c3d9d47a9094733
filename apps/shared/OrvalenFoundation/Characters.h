// Characters.h: characters as a reader counts them, grapheme clusters: "é" written with a
// combining accent is one, so is a flag or a family emoji. For texts that are counted or cut for
// the user's eyes (a summary line, a server's message), where cutting inside a cluster would
// leave half a letter. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvalen {

// Invalid UTF-8 is read as U+FFFD.
std::size_t characterCount(std::string_view text);

// The first `count` characters of `text` (all of it when it has no more), as valid UTF-8.
std::string leadingCharacters(std::string_view text, std::size_t count);

}  // namespace orvalen
