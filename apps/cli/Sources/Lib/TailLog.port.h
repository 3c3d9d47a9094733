// TailLog.port.h: the last lines of a log file, for the status report. Implemented by
// FileTailLogPort (bounded reads of the files); tests give a fake to check which logs are asked for.
#pragma once

#include <string>

namespace orvalen::query {

class TailLogPort {
public:
    virtual ~TailLogPort() = default;
    // The last `lineCount` lines as text. Never throws: a failure comes back as an error text, and a
    // missing or empty log as an empty text.
    virtual std::string tailLog(const std::string& filePath, int lineCount) = 0;
};

}  // namespace orvalen::query
