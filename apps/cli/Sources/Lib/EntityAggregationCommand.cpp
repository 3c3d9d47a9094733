#include "EntityAggregationCommand.h"

#include <Lib/EntitiesUseCase.h>
#include <Lib/EntityQuery.sqlite.adapter.h>
#include <Lib/TimePresets.h>

namespace orvalen::query {

int answer(const EntitiesCommand& command, CommandContext& context) {
    const auto connection = context.openConnection();
    std::optional<double> from;
    std::optional<double> to;
    if (command.since) {
        const TimeRange window = TimePresets::recent(*command.since, context.now);
        from = window.from;
        to = window.to;
    }
    SQLiteEntityQuery query(*connection);
    EntitiesUseCase useCase(query);
    const auto [results, effective] =
        useCase.execute(EntityQueryParams(from, to, command.kind, command.limit), context.now);
    return context.reply(makeEntitiesResponse(results, effective, context.now, context.calendar));
}

}  // namespace orvalen::query
