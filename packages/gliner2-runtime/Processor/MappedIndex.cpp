#include "MappedIndex.h"

namespace gliner2 {

std::string_view segmentTypeText(SegmentType segment) {
    switch (segment) {
        case SegmentType::schema:
            return "schema";
        case SegmentType::text:
            return "text";
        case SegmentType::sep:
            return "sep";
    }
    return "schema";  // not reached: every case returns
}

}  // namespace gliner2
