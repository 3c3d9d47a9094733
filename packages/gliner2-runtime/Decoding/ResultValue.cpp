#include "ResultValue.h"

#include <iomanip>

namespace gliner2 {

ResultValue::ResultValue(std::string text) : value_(std::move(text)) {}
ResultValue::ResultValue(const char* text) : value_(std::string(text)) {}
ResultValue::ResultValue(float number) : value_(number) {}
ResultValue::ResultValue(std::int64_t integer) : value_(integer) {}
ResultValue::ResultValue(List list) : value_(std::move(list)) {}
ResultValue::ResultValue(Mapping mapping) : value_(std::move(mapping)) {}
ResultValue::ResultValue(TextPair pair) : value_(std::move(pair)) {}

const std::string* ResultValue::asText() const {
    return std::get_if<std::string>(&value_);
}

const float* ResultValue::asFloat() const {
    return std::get_if<float>(&value_);
}

const std::int64_t* ResultValue::asInteger() const {
    return std::get_if<std::int64_t>(&value_);
}

const ResultValue::List* ResultValue::asList() const {
    return std::get_if<List>(&value_);
}

const ResultValue::Mapping* ResultValue::asMapping() const {
    return std::get_if<Mapping>(&value_);
}

const ResultValue::TextPair* ResultValue::asTextPair() const {
    return std::get_if<TextPair>(&value_);
}

std::ostream& operator<<(std::ostream& out, const ResultValue& value) {
    if (const std::string* text = value.asText()) {
        return out << std::quoted(*text);
    }
    if (const float* number = value.asFloat()) {
        return out << *number << 'f';
    }
    if (const std::int64_t* integer = value.asInteger()) {
        return out << *integer;
    }
    if (const ResultValue::TextPair* pair = value.asTextPair()) {
        return out << '(' << std::quoted(pair->first) << ", " << std::quoted(pair->second) << ')';
    }
    if (const ResultValue::List* list = value.asList()) {
        out << '[';
        for (std::size_t i = 0; i < list->size(); ++i) {
            out << (i == 0 ? "" : ", ") << (*list)[i];
        }
        return out << ']';
    }
    const ResultValue::Mapping& mapping = *value.asMapping();
    out << '{';
    const char* separator = "";
    for (const auto& [key, element] : mapping) {
        out << separator << std::quoted(key) << ": " << element;
        separator = ", ";
    }
    return out << '}';
}

}  // namespace gliner2
