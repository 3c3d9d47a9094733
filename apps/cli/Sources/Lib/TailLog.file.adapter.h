// TailLog.file.adapter.h: TailLogPort over the log files themselves. A log is opened without
// blocking and read only when it is a regular file, and only its last kMaxTailBytes: a FIFO or a link
// to a device in a log's place (/dev/zero) must not hang `status` or fill its memory. Nothing but the
// log is touched, and nothing is printed.
#pragma once

#include <Lib/TailLog.port.h>

#include <cstddef>
#include <string>

namespace orvalen::query {

class FileTailLogPort final : public TailLogPort {
public:
    // The most read from the end of one log. Twenty lines longer than this on average come back as
    // the whole lines that fit.
    static constexpr std::size_t kMaxTailBytes = 4 * 1024 * 1024;

    // The last `lineCount` lines with their newlines. A missing log, or an empty one, gives an empty
    // text; anything that is not a regular file, or cannot be opened or read, gives
    // "Error: Unable to read log file - <reason>"; bytes that are not UTF-8 give
    // "Error: Unable to decode log output.".
    std::string tailLog(const std::string& filePath, int lineCount) override;
};

}  // namespace orvalen::query
