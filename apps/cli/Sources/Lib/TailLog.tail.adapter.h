// TailLog.tail.adapter.h: TailLogPort over the system's tail program. Each call starts one child
// (`tail -n <count> <path>`), reads its whole output and then reaps it; its standard input and error
// stay the query tool's own, so tail's complaint about a missing log reaches the user's terminal.
#pragma once

#include <Lib/TailLog.port.h>

#include <string>

namespace orvalen::query {

class FSTailTailLogPort final : public TailLogPort {
public:
    // The program is fixed; tests name a missing one to reach the launch failure.
    explicit FSTailTailLogPort(std::string tailProgram = "/usr/bin/tail");
    std::string tailLog(const std::string& filePath, int lineCount) override;

private:
    std::string tailProgram_;
};

}  // namespace orvalen::query
