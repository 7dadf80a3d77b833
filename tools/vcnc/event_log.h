#pragma once
// One line per event on standard output, stamped with the wall-clock time and
// the machine's name, so several virtual machines can share one terminal and a
// test or script can follow what happened.
#include <string>

class EventLog
{
public:
    explicit EventLog(std::string name);
    void print(const std::string &text);

private:
    std::string name_;
};
