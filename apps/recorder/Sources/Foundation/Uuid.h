// Uuid.h: random (version 4) UUIDs in upper case, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", the form
// our stores write into id columns.
#pragma once

#include <string>

namespace orvalen {

std::string makeUuid();

}  // namespace orvalen
