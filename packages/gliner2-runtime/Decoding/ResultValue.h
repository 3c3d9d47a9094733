// ResultValue.h: one value of an extraction result, as the runtime hands it to its callers: a text,
// a 32-bit float, an integer, a list of values, a mapping from text to value, or a pair of texts.
// The span decoder renders spans as texts and mappings of these; the extraction pipeline builds each
// text's result mapping from them. Mappings have no key order of their own (they iterate sorted).
// A plain value: copy it freely, compare it with ==.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace gliner2 {

class ResultValue {
public:
    using List = std::vector<ResultValue>;
    using Mapping = std::map<std::string, ResultValue>;
    using TextPair = std::pair<std::string, std::string>;

    // Explicit, so that a number literal never picks the float or the integer by accident.
    explicit ResultValue(std::string text);
    explicit ResultValue(const char* text);
    explicit ResultValue(float number);
    explicit ResultValue(std::int64_t integer);
    explicit ResultValue(List list);
    explicit ResultValue(Mapping mapping);
    explicit ResultValue(TextPair pair);

    // The value when it is of that kind, else nullptr.
    const std::string* asText() const;
    const float* asFloat() const;
    const std::int64_t* asInteger() const;
    const List* asList() const;
    const Mapping* asMapping() const;
    const TextPair* asTextPair() const;

    bool operator==(const ResultValue&) const = default;

private:
    std::variant<std::string, float, std::int64_t, List, Mapping, TextPair> value_;
};

// JSON-like, for test failures and debugging: texts quoted, a pair as ("a", "b").
std::ostream& operator<<(std::ostream& out, const ResultValue& value);

}  // namespace gliner2
