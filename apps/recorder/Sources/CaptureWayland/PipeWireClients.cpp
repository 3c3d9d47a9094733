// PipeWireClients.cpp: the registry's Client globals, read to the end of one round trip.
#include "PipeWireClients.h"

#include <pipewire/pipewire.h>

#include <charconv>
#include <cstring>
#include <string_view>

namespace orvalen::platform {
namespace {

struct ClientListing {
    std::set<std::int64_t> processes;
    int syncSequence = -1;
    bool done = false;
    bool failed = false;
};

std::optional<std::int64_t> processIdIn(const spa_dict* properties) {
    if (properties == nullptr) {
        return std::nullopt;
    }
    // The daemon's own record of the socket's peer first; what the client says of itself after.
    for (const char* key : {PW_KEY_SEC_PID, PW_KEY_APP_PROCESS_ID}) {
        const char* text = spa_dict_lookup(properties, key);
        if (text == nullptr) {
            continue;
        }
        std::int64_t pid = 0;
        const std::string_view value(text);
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), pid);
        if (error == std::errc() && end == value.data() + value.size() && pid > 0) {
            return pid;
        }
    }
    return std::nullopt;
}

void onGlobal(void* data, std::uint32_t, std::uint32_t, const char* type, std::uint32_t,
              const spa_dict* properties) {
    if (std::strcmp(type, PW_TYPE_INTERFACE_Client) != 0) {
        return;
    }
    if (const std::optional<std::int64_t> pid = processIdIn(properties)) {
        static_cast<ClientListing*>(data)->processes.insert(*pid);
    }
}

void onDone(void* data, std::uint32_t id, int sequence) {
    auto* listing = static_cast<ClientListing*>(data);
    if (id == PW_ID_CORE && sequence == listing->syncSequence) {
        listing->done = true;
    }
}

void onError(void* data, std::uint32_t id, int, int, const char*) {
    if (id == PW_ID_CORE) {
        static_cast<ClientListing*>(data)->failed = true;
    }
}

}  // namespace

std::optional<std::set<std::int64_t>> pipeWireClientProcesses(std::chrono::milliseconds deadline) {
    pw_init(nullptr, nullptr);
    pw_loop* loop = pw_loop_new(nullptr);
    if (loop == nullptr) {
        return std::nullopt;
    }
    ClientListing listing;
    if (pw_context* context = pw_context_new(loop, nullptr, 0)) {
        if (pw_core* core = pw_context_connect(context, nullptr, 0)) {
            static const pw_core_events coreEvents = [] {
                pw_core_events events{};
                events.version = PW_VERSION_CORE_EVENTS;
                events.done = onDone;
                events.error = onError;
                return events;
            }();
            static const pw_registry_events registryEvents = [] {
                pw_registry_events events{};
                events.version = PW_VERSION_REGISTRY_EVENTS;
                events.global = onGlobal;
                return events;
            }();
            spa_hook coreListener{};
            spa_hook registryListener{};
            pw_core_add_listener(core, &coreListener, &coreEvents, &listing);
            pw_registry* registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
            if (registry != nullptr) {
                pw_registry_add_listener(registry, &registryListener, &registryEvents, &listing);
                listing.syncSequence = pw_core_sync(core, PW_ID_CORE, 0);
                const auto until = std::chrono::steady_clock::now() + deadline;
                pw_loop_enter(loop);
                while (!listing.done && !listing.failed) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now());
                    if (left.count() <= 0 || pw_loop_iterate(loop, static_cast<int>(left.count())) < 0) {
                        break;
                    }
                }
                pw_loop_leave(loop);
                spa_hook_remove(&registryListener);
                pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
            }
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
        }
        pw_context_destroy(context);
    }
    pw_loop_destroy(loop);
    if (!listing.done) {
        return std::nullopt;
    }
    return listing.processes;
}

}  // namespace orvalen::platform
