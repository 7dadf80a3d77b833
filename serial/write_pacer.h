#pragma once
// The paced writes of every port with software handshaking, made by one
// thread for the whole process.
//
// A paced writer hands the device a dozen characters at a time at 9600
// baud (what a control may receive after its DC3 bounds it), so on its own
// thread it sleeps and wakes 70 times a second for every port, and a DNC
// server with 64 machines spent most of its sending time switching those
// threads in and out. Here one thread serves them all: it sleeps until the
// first port is due and then serves every port that is due within half a
// refill (SoftFlow::pacedEarly), so ports of one speed soon fall into step
// and share each wake-up. Nothing here blocks on a port: the devices do
// not block on write, a port held by its peer's DC3 is waited for on its
// DC1 event and a full device on its own readiness, each beside the
// others, so one machine that holds its line never delays another.
//
// The writer thread of a port hands over a run of bytes (PacedRun) and
// waits, on its exit event as well, until the run has gone or failed; a
// stop takes the run back at once.
#include "devices/comm_device.h"
#include "os/event.h"
#include "serial/comm_thread.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class SoftFlow;

// One writer's bytes on their way, owned by that writer.
struct PacedRun {
    PacedRun(CommDevice &onDevice, SoftFlow &byFlow, const std::uint8_t *from, std::size_t length,
             std::function<void(std::size_t)> afterWrite)
        : device(onDevice), flow(byFlow), bytes(from), count(length), wrote(std::move(afterWrite))
    {
    }

    CommDevice &device;
    SoftFlow &flow;
    const std::uint8_t *bytes;
    std::size_t count;
    // Called on the pacer's thread after every write, with what it took.
    std::function<void(std::size_t)> wrote;

    // Filled in by the pacer.
    std::size_t offset = 0;
    // The device's answer that ended the run early (Gone, Failed).
    CommResult failure{};
    // The pacer's own wait failed with this error.
    int waitError = 0;
    bool finished = false;
    Event done;
};

class WritePacer
{
public:
    enum class Outcome {
        Written,    // every byte went to the device
        Stopped,    // the exit event came first; `offset` bytes went
        Refused,    // the device ended the run: `failure`
        WaitFailed, // the pacer could not wait: `waitError`
    };

    // The process's pacer, its thread started on first use; null when no
    // thread or event could be had (the writer then paces on its own).
    static WritePacer *shared();

    // Writes `run` as its soft flow allows, waiting until it is done or
    // `exitEvent` is set. Any thread; one run per writer at a time.
    Outcome write(PacedRun &run, const Event &exitEvent);

private:
    WritePacer() = default;
    void start();
    void loop();
    // Writes what `run` may write now and says what it waits for next.
    void serve(PacedRun &run, std::chrono::steady_clock::time_point now,
               std::vector<WaitItem> &items, std::chrono::steady_clock::time_point &due);
    void finish(PacedRun &run);

    std::mutex mutex_;
    std::vector<PacedRun *> runs_;
    // A run was added: the pacer looks again.
    Event added_;
    CommThread thread_;
};
