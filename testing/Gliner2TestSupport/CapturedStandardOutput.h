// CapturedStandardOutput.h: what the code under test writes to std::cout while this object lives
// (the runtime's load reports and debug traces go there). Header only.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace orvalen::testing {

class CapturedStandardOutput {
public:
    CapturedStandardOutput() : previous_(std::cout.rdbuf(captured_.rdbuf())) {}
    ~CapturedStandardOutput() { std::cout.rdbuf(previous_); }
    CapturedStandardOutput(const CapturedStandardOutput&) = delete;
    CapturedStandardOutput& operator=(const CapturedStandardOutput&) = delete;

    std::string text() const { return captured_.str(); }

private:
    std::ostringstream captured_;
    std::streambuf* previous_;
};

}  // namespace orvalen::testing
