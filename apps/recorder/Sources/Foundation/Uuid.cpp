#include "Uuid.h"

#include <uuid/uuid.h>

namespace orvalen {

std::string makeUuid() {
    uuid_t bytes;
    uuid_generate_random(bytes);
    char text[37];
    uuid_unparse_upper(bytes, text);
    return text;
}

}  // namespace orvalen
