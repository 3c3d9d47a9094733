// ObservationBatchWriter: a child process for the crash test. Saves batches of five observations
// through the observation store, one transaction each, as fast as it can, and prints
// "committed <batch>" after each commit returns, until it is killed.
//
// Usage: ObservationBatchWriter <database path> <first batch number>
// Batch k's rows carry activity "batch-<k>" and the description words "marker<k>n<i>" and "working".
#include <Store/ObservationStore.sqlite.adapter.h>

#include <OrvalenTestSupport/RunBlocking.h>

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    using namespace orvalen::store;
    if (argc != 3) {
        std::fprintf(stderr, "usage: ObservationBatchWriter <database path> <first batch number>\n");
        return 2;
    }
    try {
        asio::io_context context;
        SQLiteObservationStore store(context.get_executor(), argv[1]);
        const long first = std::stol(argv[2]);
        for (long batch = first; batch < first + 1'000'000; ++batch) {
            std::vector<DbFrame> frames;
            std::vector<FrameDescription> descriptions;
            for (int i = 1; i <= 5; ++i) {
                const std::string id = "B" + std::to_string(batch) + "-" + std::to_string(i);
                frames.push_back({id, "1", "2025-03-07T14:05:09Z", static_cast<double>(batch * 10 + i),
                                  "/frames/" + id + ".jpg", "abc", 960, 540, 0});
                descriptions.push_back({"marker" + std::to_string(batch) + "n" + std::to_string(i) +
                                            " working on a long description of the screen",
                                        "batch-" + std::to_string(batch),
                                        {"Editor", "Terminal"},
                                        {"crash test"},
                                        VLMStats{"model", 100, 10, 1.5, 2.5, 300, 1.0, 5},
                                        std::nullopt});
            }
            orvalen::testing::runBlocking(context, store.saveObservations(frames, descriptions));
            std::printf("committed %ld\n", batch);
            std::fflush(stdout);
        }
        orvalen::testing::runBlocking(context, store.close());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ObservationBatchWriter: %s\n", error.what());
        return 1;
    }
    return 0;
}
