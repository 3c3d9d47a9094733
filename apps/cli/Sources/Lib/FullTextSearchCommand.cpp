#include "FullTextSearchCommand.h"

#include <Lib/DeduplicationService.h>
#include <Lib/ObservationSearch.sqlite.adapter.h>
#include <Lib/SearchResponse.h>
#include <Lib/SearchUseCase.h>
#include <Lib/WaitingFramesNote.h>

namespace orvalen::query {

int answer(const SearchCommand& command, CommandContext& context) {
    const auto connection = context.openConnection();
    const ObservationSearchParams params(command.keyword, command.appFilter, command.from, command.to,
                                         command.latestOnly, command.limit, command.collapse);
    SQLiteObservationSearch search(*connection);
    SearchUseCase useCase(search);
    auto [results, effective] = useCase.execute(params, context.now);
    std::optional<size_t> originalCount;
    if (command.collapse) {
        originalCount = results.size();
        results = DeduplicationService::collapseObservations(results);
    }
    nlohmann::json reply = makeSearchResponse(results, effective, command.compact, command.images,
                                              originalCount, context.now, context.calendar);
    addWaitingFramesNote(reply, countWaitingFrames(connection->handle(), effective.fromTs, effective.toTs));
    return context.reply(reply);
}

}  // namespace orvalen::query
