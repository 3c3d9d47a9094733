// main.cpp: orvalen-query's entry point. One run answers one command and ends; the exit status is
// 0 unless an error reply was written (or a reply could not be written).
#include <Lib/QueryTool.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    orvalen::query::Output output;
    return orvalen::query::runCLI(arguments, output, orvalen::systemClock());
}
