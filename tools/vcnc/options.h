#pragma once
// Command-line options of kescomm-vcnc.
#include <cstddef>
#include <optional>
#include <string>

struct Options {
    std::string dir = "vcnc-programs"; // where received programs are stored
    std::string link;                  // optional stable symlink to the device
    std::string control = "generic";   // the control family it plays
    std::string commands;              // optional command FIFO
    std::string name = "vcnc";         // shown on every event line
    std::string ext = "nc";            // extension of stored programs
    size_t buffer = 4096;              // machine input buffer, bytes
    size_t xoffAt = 0;                 // DC3 when the buffer holds this many
    size_t xonAt = 0;                  // DC1 when it has drained to this many
    double rate = 2000;                // machining rate, chars/s; 0 = no limit
    double gap = 5;                    // quiet gap that ends a program, s; 0 = none
    bool baudAuto = true;              // pace the line at the speed set on it
    unsigned baud = 0;                 // else this bit rate; 0 = memory speed
    bool trace = false;                // print every machined line
};

// The outcome of parsing: options to run with, or an exit code after help or
// an error has been printed.
struct ParsedOptions {
    std::optional<Options> options;
    int exitCode = 0;
};

ParsedOptions parseOptions(int argc, char **argv);
