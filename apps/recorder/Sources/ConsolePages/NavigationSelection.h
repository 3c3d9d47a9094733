// NavigationSelection.h: what the work-summary (artifact) window shows: the generator, one stored
// artifact by its identifier, or one of its fixed pages. Two selections are equal when they name
// the same page, and for artifacts the same identifier. A plain value; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace orvalen::console {

class NavigationSelection {
public:
    enum class Kind { generate, artifact, agents, settings, licenses };

    static NavigationSelection generate() { return NavigationSelection(Kind::generate); }
    static NavigationSelection artifact(std::string id) {
        return NavigationSelection(Kind::artifact, std::move(id));
    }
    static NavigationSelection agents() { return NavigationSelection(Kind::agents); }
    static NavigationSelection settings() { return NavigationSelection(Kind::settings); }
    static NavigationSelection licenses() { return NavigationSelection(Kind::licenses); }

    Kind kind() const { return kind_; }
    // The artifact's identifier; empty for the other kinds, which carry none.
    const std::string& artifactId() const { return artifactId_; }

    // Kinds first: artifact("") is still no generate().
    friend bool operator==(const NavigationSelection&, const NavigationSelection&) = default;

private:
    explicit NavigationSelection(Kind kind, std::string artifactId = {})
        : kind_(kind), artifactId_(std::move(artifactId)) {}

    Kind kind_;
    std::string artifactId_;
};

}  // namespace orvalen::console

template <>
struct std::hash<orvalen::console::NavigationSelection> {
    std::size_t operator()(const orvalen::console::NavigationSelection& selection) const noexcept {
        const std::size_t kind = static_cast<std::size_t>(selection.kind());
        return std::hash<std::string>()(selection.artifactId()) * 31 + kind;
    }
};
