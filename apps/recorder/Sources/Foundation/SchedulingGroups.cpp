// SchedulingGroups.cpp: /proc/<pid>/cgroup, the cgroup v2 mount from /proc/self/mountinfo, the
// cgroups' cgroup.controllers, and /proc/<pid>/autogroup.
#include "SchedulingGroups.h"

#include <OrvalenFoundation/FileContents.h>

#include <charconv>
#include <sstream>
#include <string_view>
#include <vector>

namespace orvalen {
namespace {

std::filesystem::path under(const std::filesystem::path& root, std::string_view absolute) {
    return root / std::filesystem::path(absolute).relative_path();
}

std::vector<std::string_view> splitOn(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        pieces.push_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return pieces;
        }
        start = end + 1;
    }
}

// mountinfo writes a blank, tab, newline and backslash in a path as a backslash and three octal digits.
std::string unescapedMountPath(std::string_view field) {
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            int value = 0;
            const auto digits = field.substr(i + 1, 3);
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 8);
            if (error == std::errc() && end == digits.data() + digits.size()) {
                path += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        path += field[i];
    }
    return path;
}

// Where the cgroup v2 hierarchy is mounted ("/sys/fs/cgroup", or "/sys/fs/cgroup/unified" beside v1),
// and the cgroup its mount shows as its top ("/" but in a namespace that mounted a part of it).
struct UnifiedMount {
    std::string mountPoint;
    std::string mountedCgroup;
};

std::optional<UnifiedMount> unifiedMount(const std::filesystem::path& root) {
    const auto mountinfo = readFileContents(under(root, "/proc/self/mountinfo"));
    if (!mountinfo) {
        return std::nullopt;
    }
    std::istringstream lines(*mountinfo);
    for (std::string line; std::getline(lines, line);) {
        // "36 27 0:32 <cgroup> <mount point> <options> [optional fields] - <type> <source> <options>"
        const auto separator = line.find(" - ");
        if (separator == std::string::npos) {
            continue;
        }
        const auto after = splitOn(std::string_view(line).substr(separator + 3), ' ');
        const auto before = splitOn(std::string_view(line).substr(0, separator), ' ');
        if (after.empty() || after[0] != "cgroup2" || before.size() < 5) {
            continue;
        }
        return UnifiedMount{unescapedMountPath(before[4]), unescapedMountPath(before[3])};
    }
    return std::nullopt;
}

bool namesTheCpuController(std::string_view controllers, char separator) {
    for (std::string_view name : splitOn(controllers, separator)) {
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) {
            name.remove_suffix(1);
        }
        if (name == "cpu") {
            return true;
        }
    }
    return false;
}

// "/a/b/c" → "/a/b"; "/a" → "/".
std::string parentCgroup(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// The cgroup of a user's service manager that `path` lies strictly below, if any: the path up to its
// "user@<uid>.service" component.
std::optional<std::string> userManagerAbove(const std::string& path) {
    std::string prefix;
    const auto components = splitOn(std::string_view(path).substr(path.starts_with('/') ? 1 : 0), '/');
    for (std::size_t i = 0; i < components.size(); ++i) {
        prefix += '/';
        prefix += components[i];
        if (components[i].starts_with("user@") && components[i].ends_with(".service")) {
            if (i + 1 < components.size()) {
                return prefix;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The nearest cgroup v2 ancestor of `path` (itself included) that the cpu controller divides, below the
// root; none when the controller acts on none of them.
std::optional<std::string> nearestCpuCgroup(const std::filesystem::path& root, const UnifiedMount& mount,
                                            const std::string& path) {
    // A mount of a part of the tree shows the cgroups below that part from its top.
    const bool mountsAPart = mount.mountedCgroup != "/";
    for (std::string cgroup = path; cgroup != "/" && !cgroup.empty(); cgroup = parentCgroup(cgroup)) {
        std::string shown = cgroup;
        if (mountsAPart) {
            if (cgroup != mount.mountedCgroup && !cgroup.starts_with(mount.mountedCgroup + "/")) {
                break;  // above what the mount shows
            }
            shown = cgroup.substr(mount.mountedCgroup.size());
        }
        const auto controllers =
            readFileContents(under(root, mount.mountPoint) / std::filesystem::path(shown).relative_path() /
                             "cgroup.controllers");
        if (controllers && namesTheCpuController(*controllers, ' ')) {
            return cgroup;
        }
    }
    return std::nullopt;
}

}  // namespace

SchedulingGroup schedulingGroupOf(pid_t pid, const std::filesystem::path& root) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto cgroups = readFileContents(under(root, proc + "/cgroup"));
    std::optional<std::string> unifiedPath;
    std::optional<std::string> legacyCpuPath;
    std::istringstream lines(cgroups.value_or(""));
    for (std::string line; std::getline(lines, line);) {
        // "<hierarchy>:<controllers>:<path>"; the path may hold colons of its own.
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && second == first + 1) {
            unifiedPath = path;
        } else if (namesTheCpuController(std::string_view(line).substr(first + 1, second - first - 1), ',')) {
            legacyCpuPath = path;
        }
    }
    if (legacyCpuPath) {
        // The cpu controller is bound to cgroup v1, so the v2 hierarchy has none.
        if (*legacyCpuPath != "/") {
            return {SchedulingGroupKind::cgroup, *legacyCpuPath, std::nullopt};
        }
    } else if (unifiedPath) {
        if (const auto mount = unifiedMount(root)) {
            if (auto group = nearestCpuCgroup(root, *mount, *unifiedPath)) {
                auto manager = userManagerAbove(*group);
                return {SchedulingGroupKind::cgroup, std::move(*group), std::move(manager)};
            }
        }
    }
    // In the root cpu group: the session's autogroup, when autogroups are on.
    const auto enabled = readFileContents(under(root, "/proc/sys/kernel/sched_autogroup_enabled"));
    if (enabled && enabled->starts_with('1')) {
        if (auto autogroup = autogroupOf(pid, root)) {
            return {SchedulingGroupKind::autogroup, std::move(autogroup->name), std::nullopt};
        }
    }
    return {};
}

std::string describe(const SchedulingGroup& group) {
    switch (group.kind) {
        case SchedulingGroupKind::none:
            break;
        case SchedulingGroupKind::cgroup:
            return "the cgroup " + group.name;
        case SchedulingGroupKind::autogroup:
            return "the autogroup " + group.name + " of its session";
    }
    return "no scheduling groups";
}

std::optional<Autogroup> autogroupOf(pid_t pid, const std::filesystem::path& root) {
    // "/autogroup-25 nice 0"
    const auto text = readFileContents(under(root, "/proc/" + std::to_string(pid) + "/autogroup"));
    if (!text) {
        return std::nullopt;
    }
    std::istringstream words(*text);
    Autogroup autogroup;
    std::string nice;
    if (!(words >> autogroup.name >> nice >> autogroup.niceness) || nice != "nice" ||
        !autogroup.name.starts_with("/autogroup-")) {
        return std::nullopt;
    }
    return autogroup;
}

}  // namespace orvalen
