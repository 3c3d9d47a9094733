// DatabaseWriter: a writer of a recorder database for the query tool's tests, started as a child,
// which makes the database (the recorder's migrations) and then
//   fill <database> <megabytes>: writes that many megabytes of rows into the database's write-ahead
//     log, which it never checkpoints, says "filled" and waits: killed, it leaves the log as a
//     writer's crash does;
//   hold <database>: takes the database's lock for good (exclusive locking mode and one write), as
//     a program that keeps it to itself does, says "holding" and waits.
// Either way it runs until it is killed.
#include <OrvalenTestSupport/RecorderDatabase.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    const std::string mode = argc >= 3 ? argv[1] : "";
    if ((mode != "fill" || argc != 4) && (mode != "hold" || argc != 3)) {
        std::fprintf(stderr, "usage: DatabaseWriter fill <database> <megabytes> | hold <database>\n");
        return 2;
    }
    try {
        const orvalen::testing::RecorderDatabase database(argv[2]);
        if (mode == "fill") {
            database.exec("PRAGMA wal_autocheckpoint = 0");
            database.exec("PRAGMA synchronous = OFF");  // a crash leaves what the kernel was given
            database.exec("CREATE TABLE filler (bytes BLOB)");
            const long megabytes = std::atol(argv[3]);
            constexpr long kRowsPerTransaction = 64;
            for (long row = 0; row < megabytes; row += kRowsPerTransaction) {
                database.exec("BEGIN");
                for (long i = row; i < megabytes && i < row + kRowsPerTransaction; ++i) {
                    database.exec("INSERT INTO filler VALUES (zeroblob(1000000))");
                }
                database.exec("COMMIT");
            }
            std::printf("filled\n");
        } else {
            database.exec("PRAGMA locking_mode = EXCLUSIVE");
            database.insertFrame("held", 1);  // the write takes the lock, kept until the connection closes
            std::printf("holding\n");
        }
        std::fflush(stdout);
        for (;;) {
            ::pause();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "DatabaseWriter: %s\n", error.what());
        return 1;
    }
}
