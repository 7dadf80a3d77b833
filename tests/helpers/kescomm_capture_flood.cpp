// Test helper: a relay capture in the folder given, fed by two threads as
// if two busy ports' readers read blocks as fast as the disk takes them,
// with a line event now and then, until the process is killed. Prints
// "writer PID" first: the process that writes the files.
//
//   kescomm_capture_flood FOLDER SEED
#include "serial/read_tap.h"
#include "transfer/relay_capture.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: kescomm_capture_flood FOLDER SEED\n");
        return 2;
    }
    RelayCapture capture(QString::fromLocal8Bit(argv[1]));
    // The test waits for the writer process once this one is killed.
    std::printf("writer %d\n", capture.writerPid());
    std::fflush(stdout);
    const unsigned seed = unsigned(std::atoi(argv[2]));
    std::atomic<std::int64_t> fed[2] = {0, 0};
    std::vector<std::thread> readers;
    for (int side = 0; side < 2; ++side) {
        readers.emplace_back([&, side] {
            const auto s = RelayCapture::Side(side);
            const std::shared_ptr<ReadTap> tap = capture.tap(s);
            std::mt19937 rng(seed * 2 + unsigned(side));
            std::vector<std::uint8_t> block(4096);
            for (int i = 0;; ++i) {
                // Keep what is queued well inside the budget: a capture
                // that ends for being too slow writes nothing more.
                while (fed[side] - capture.held(s) > std::int64_t(RelayCapture::kQueueBudget / 4))
                    std::this_thread::yield();
                const std::size_t n = 1 + rng() % block.size();
                for (std::size_t k = 0; k < n; ++k)
                    block[k] = std::uint8_t(rng());
                tap->received(block.data(), n);
                fed[side] += std::int64_t(n);
                if (i % 97 == 0)
                    tap->lineErrors(0x0008);
            }
        });
    }
    for (std::thread &t : readers)
        t.join();
    return 0;
}
