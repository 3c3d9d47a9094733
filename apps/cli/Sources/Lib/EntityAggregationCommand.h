// EntityAggregationCommand.h: answers entities [--since] [--kind] [--limit].
#pragma once

#include <Lib/Command.h>
#include <Lib/CommandContext.h>

namespace orvalen::query {

int answer(const EntitiesCommand& command, CommandContext& context);

}  // namespace orvalen::query
