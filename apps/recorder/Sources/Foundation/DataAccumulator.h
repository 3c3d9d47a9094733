// DataAccumulator.h: one output stream of a child process, gathered chunk by chunk as the reader
// thread hands it over. It keeps the stream's last bytes only (8 MiB unless told otherwise): a
// command that fails says why at the end (pip's error follows pages of progress), and a child that
// writes without end must not fill the recorder's memory. It counts every byte it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace orvalen {

class DataAccumulator {
public:
    static constexpr std::size_t kDefaultLimitBytes = std::size_t{8} * 1024 * 1024;

    explicit DataAccumulator(std::size_t limitBytes = kDefaultLimitBytes) : limitBytes_(limitBytes) {}

    // Any thread.
    void append(std::string_view chunk);
    // The last limitBytes of everything appended, in arrival order (empty when nothing came).
    std::string collect() const;
    // Every byte appended, kept or not.
    std::uint64_t totalBytes() const;

private:
    const std::size_t limitBytes_;
    mutable std::mutex mutex_;
    std::string bytes_;             // guarded by mutex_; the tail, with up to limitBytes_ more before it
    std::uint64_t totalBytes_ = 0;  // guarded by mutex_
};

}  // namespace orvalen
