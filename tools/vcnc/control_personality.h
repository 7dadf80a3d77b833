#pragma once
// How one family of controls talks on the line (--control NAME): what starts
// and ends a program it reads in and what of it is kept, how strictly it
// holds the sender to its DC3, and how it punches a stored program back.
// The pacing itself (buffer, DC1/DC3, machining rate, line speed) is the
// same for every control and stays in VirtualControl.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class EventLog;
class ProgramStore;

class ControlPersonality
{
public:
    virtual ~ControlPersonality() = default;

    virtual const char *name() const = 0;

    // Reading in: the characters as the machine takes them from its buffer.
    virtual void feed(const char *data, size_t size) = 0;
    // Input lost to a full buffer, reported with the program it hit.
    virtual void noteLost(size_t count) = 0;
    virtual bool inProgram() const = 0;
    virtual size_t programBytes() const = 0;
    // Ends the program being read for `reason` ("quiet gap", "shutdown"),
    // storing what came; nothing happens outside a program.
    virtual void end(const char *reason) = 0;
    // Throws away the program being read, for `why` (an alarm).
    virtual void abort(const std::string &why) = 0;

    // A control that waits for its own end mark is not ended by a quiet line.
    virtual bool endsOnQuietGap() const { return false; }
    // The most characters the sender may still put on the line once our
    // DC3 is out; past that the control alarms. None: no limit.
    virtual std::optional<size_t> charsAllowedAfterXoff() const { return std::nullopt; }
    // A control that punches its files as they are streams them, whatever
    // their size; the others frame the whole text with punchBytes().
    virtual bool punchesFilesAsTheyAre() const { return false; }
    // The bytes punched for a stored program's text, stored as `name`.
    virtual std::string punchBytes(std::string_view text, const std::string &name) const = 0;
};

// The names --control takes, for messages: "generic, fanuc, ...".
std::string personalityNames();
bool isPersonalityName(const std::string &name);
// Null for a name that isPersonalityName() refuses.
std::unique_ptr<ControlPersonality> makePersonality(const std::string &name, ProgramStore &store,
                                                    EventLog &log, bool trace);

// Helpers the personalities share.

// Tape leader between programs: NUL, DEL, blanks, line ends, control codes.
inline bool isLeaderByte(unsigned char c)
{
    return c <= ' ' || c == 0x7f;
}

// The lines of a stored program, whatever its line ends (CR LF, LF, CR),
// without blank lines at either end and, when `dropPercentFrame`, without
// the lines holding only "%" that frame it, which a control's punch adds
// back in its own way.
std::vector<std::string> programLines(std::string_view text, bool dropPercentFrame);
