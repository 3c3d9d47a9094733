// ByteSizeText.cpp: see ByteSizeText.h.
#include "ByteSizeText.h"

#include <cstdio>

namespace orvalen {

namespace {

std::string formattedSize(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string byteSizeText(double bytes) {
    if (bytes < 1e3) {
        return formattedSize("%.0f B", bytes);
    }
    if (bytes < 1e6) {
        return formattedSize("%.0f KB", bytes / 1e3);
    }
    if (bytes < 1e9) {
        return formattedSize(bytes < 1e7 ? "%.1f MB" : "%.0f MB", bytes / 1e6);
    }
    return formattedSize("%.1f GB", bytes / 1e9);
}

std::string byteSizeText(std::int64_t bytes) {
    return byteSizeText(static_cast<double>(bytes));
}

std::string byteSizeText(std::uintmax_t bytes) {
    return byteSizeText(static_cast<double>(bytes));
}

}  // namespace orvalen
