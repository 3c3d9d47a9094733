// FullTextSearchCommand.h: answers search <keyword> with its filters, order, limit and folding.
#pragma once

#include <Lib/Command.h>
#include <Lib/CommandContext.h>

namespace orvalen::query {

int answer(const SearchCommand& command, CommandContext& context);

}  // namespace orvalen::query
