#include "event_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

EventLog::EventLog(std::string name) : name_(std::move(name)) {}

void EventLog::print(const std::string &text)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&secs, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::printf("%s.%03d %s: %s\n", stamp, static_cast<int>(millis), name_.c_str(), text.c_str());
    // Whoever reads us (a terminal, a pipe, a log file) sees each event at once.
    std::fflush(stdout);
}
