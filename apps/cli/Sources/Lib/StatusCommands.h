// StatusCommands.h: the health commands: status, support-context and the live monitor top.
#pragma once

#include <Lib/Command.h>
#include <Lib/CommandContext.h>

namespace orvalen::query {

int answer(const StatusCommand& command, CommandContext& context);
int answer(const SupportContextCommand& command, CommandContext& context);
int answer(const TopCommand& command, CommandContext& context);

}  // namespace orvalen::query
