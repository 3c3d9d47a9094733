// ObservationSearchSql.h: the one statement of a full-text search, assembled for its filters and
// its plan. Its parameters: ?1 the FTS5 query of the plan, ?2 the application, ?3 the window's
// start, ?4 its end, ?5 the limit, ?6 the plan's index-only query, then from ?7 the checked words
// and after them the separator words, in the plan's order; a parameter the text does not use stays
// unbound. Its columns: id, description, applications, image path, time (the frame's, else the
// observation's own) and the entities as a JSON array.
#pragma once

#include <Lib/ObservationSearchParams.h>
#include <Lib/SearchPlan.h>

#include <string>

namespace orvalen::query {

constexpr int kFirstWordParameter = 7;

std::string observationSearchSql(const ObservationSearchParams& params, const SearchPlan& plan);

}  // namespace orvalen::query
