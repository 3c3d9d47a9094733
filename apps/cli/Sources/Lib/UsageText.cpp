#include "UsageText.h"

#include <OrvalenFoundation/BuildStamp.h>

namespace orvalen::query {

const std::string_view kUsageText =
    "orvalen-query \xE2\x80\x94 Agent-native work memory interface\n"
    "\n"
    "USAGE:\n"
    "  orvalen-query [command] [options]\n"
    "\n"
    "COMMANDS:\n"
    "  today                 Activity from today (default)\n"
    "  yesterday             Activity from yesterday\n"
    "  this-week             Activity from this week\n"
    "  last-active-day       Most recent day with activity\n"
    "  recent --since <dur>  Moment timeline (e.g., 2h, 30m, 1d, 1w)\n"
    "  range --from <iso> --to <iso>  Custom time range\n"
    "  search <keyword>      Search observations (FTS5, BM25 ranked)\n"
    "  entities              Aggregated entity data (tools, languages, apps)\n"
    "  support-context       Machine-oriented support-draft context summary\n"
    "  status                Health check and database stats\n"
    "  top                   Live pipeline monitor (Ctrl+C to exit)\n"
    "\n"
    "OPTIONS:\n"
    "  --since <duration>    Time window (e.g., 2h, 30m, 1d, 1w)\n"
    "  --images              Include image_path in output (explicit escalation)\n"
    "  --kind <entity_kind>  Filter entities by kind (e.g., programming_language, app)\n"
    "  --compact             Omit description and topics fields\n"
    "  --full                Include description and topics fields\n"
    "  --collapse            Deduplicate search results by description\n"
    "  --json                JSON output (default for piped output)\n"
    "  --limit N             Limit results shown\n"
    "  --help, -h            Show this help\n"
    "  --version, -v         Show version\n"
    "\n"
    "SEARCH:\n"
    "  Words are searched as typed: file names, C++, node:fs, #123 and URLs too.\n"
    "  search 'build failed'       Either word\n"
    "  search '\"build failed\"'     The phrase: double quotes inside the keyword\n"
    "  search 'migrat*'            A prefix: words that begin with migrat\n"
    "  search 'build AND linker'   AND, OR, NOT and NEAR(a b) as in SQLite FTS5\n"
    "\n"
    "OUTPUT:\n"
    "  JSON to stdout, logs/errors to stderr.\n"
    "  Exit 0 on success (even empty data), non-zero on failure.";

std::string versionLine() {
    return std::string("orvalen-query ") + buildVersion() + " (" + buildCommit() + ")\n";
}

const std::string_view kCommandManifest =
    R"({
  "commands": [
    {"name": "today", "args": [], "flags": ["--json", "--compact", "--full", "--limit"]},
    {"name": "yesterday", "args": [], "flags": ["--json", "--compact", "--full", "--limit"]},
    {"name": "this-week", "args": [], "flags": ["--json", "--compact", "--full", "--limit"]},
    {"name": "last-active-day", "args": [], "flags": ["--json", "--compact", "--full", "--limit"]},
    {"name": "recent", "args": ["--since"], "flags": ["--since", "--images", "--compact", "--full", "--limit"]},
    {"name": "range", "args": ["--from", "--to"], "flags": ["--from", "--to", "--json", "--compact", "--full", "--limit"]},
    {"name": "search", "args": ["keyword"], "flags": ["--since", "--app", "--from", "--to", "--latest", "--limit", "--compact", "--images", "--collapse"]},
    {"name": "entities", "args": [], "flags": ["--since", "--kind", "--limit"]},
    {"name": "status", "args": [], "flags": ["--json"]},
    {"name": "top", "args": [], "flags": []}
  ]
}
)";

}  // namespace orvalen::query
