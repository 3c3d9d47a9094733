// AssetLock.h: the one lock over the data folder's runtime files (~/.orvalen/assets, the managed
// environment, the standalone Python). The start-up asset task, the Python repair and the
// standalone downloader each hold it for their whole run, so a repair never deletes a folder that
// start-up is still filling; a repair that finds it held is refused rather than queued.
//
// The recorder's composition root owns the one instance and hands it to those callers. The
// operations that work on the files (ensureAssets, the environment build, the downloader) do not
// take it, since they nest: they receive the caller's Hold and refuse to run without a live one.
//
// A Hold may be released on another thread than the one that acquired it (a run moves between the
// pool's threads), so this is a flag under a mutex rather than a std::mutex held across the run.
// Any thread.
#pragma once

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace orvalen::setup {

struct AssetLockError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class AssetLock {
public:
    // Proof that the lock is held; releases it when destroyed. Move-only; a moved-from Hold holds
    // nothing.
    class Hold {
    public:
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold();

        bool holds() const { return lock_ != nullptr; }
        // Throws AssetLockError "<operation> needs the asset lock, which this caller does not hold"
        // unless this Hold is live.
        void require(std::string_view operation) const;

    private:
        friend class AssetLock;
        explicit Hold(AssetLock& lock) : lock_(&lock) {}
        void release();
        AssetLock* lock_;
    };

    AssetLock() = default;
    AssetLock(const AssetLock&) = delete;
    AssetLock& operator=(const AssetLock&) = delete;
    ~AssetLock() = default;  // must outlive every Hold

    // A Hold when the lock was free, nullopt when some run holds it. Never waits.
    std::optional<Hold> tryAcquire();
    bool isHeld() const;

private:
    mutable std::mutex mutex_;
    bool held_ = false;  // guarded by mutex_
};

}  // namespace orvalen::setup
