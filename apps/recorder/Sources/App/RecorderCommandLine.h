// RecorderCommandLine.h: the recorder's own command-line words. "--version" and "--help" (or "-h")
// print their text on standard output and end the program before anything starts; every other
// argument is left to the Qt application (and kept for a relaunch).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvalen::app {

// "orvalen <version> (<commit>)" with its line feed: the stamp the query tool prints too.
std::string recorderVersionLine();

// The text to print instead of starting, when the arguments (after the program's name) ask for
// one; "--help" wins over "--version", as in the query tool.
std::optional<std::string> recorderInformationRequested(const std::vector<std::string>& arguments);

}  // namespace orvalen::app
