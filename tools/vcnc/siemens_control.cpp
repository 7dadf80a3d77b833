/*
 * Cuts incoming bytes into programs that open with a name line such as "%_N_SHAFT123_MPF" and
 * passes them to the recorder with LF line ends. take() runs the states: leader is skipped, the
 * first line is checked, and then either blocks are recorded or input is refused until a valid
 * name line comes. A program ends at a byte that is neither text nor part of a line end, at the
 * next name line or through end(), while abort() throws it away. punchBytes() goes the other way
 * and builds the text to send.
 */
#include "event_log.h"
#include "format.h"
#include "personalities.h"
#include "program_name.h"

#include <cctype>

SiemensControl::SiemensControl(ProgramStore &store, EventLog &log, bool trace)
    : log_(log), recorder_(store, log, trace)
{
}

std::string SiemensControl::nameLineName(const std::string &line)
{
    // 840D FB1: "%_N_SHAFT123_MPF", or the short form "%SHAFT123_MPF"; a
    // subprogram ends in _SPF. "%" stands in column 1.
    const std::string text = line.substr(0, line.find_last_not_of(" \t") + 1);
    // The shortest valid line is "%A_MPF", 6 characters; the length test also keeps the substr()
    // below in range.
    if (text.size() < 6 || text[0] != '%')
        return {};
    const std::string kind = text.substr(text.size() - 4);
    if (kind != "_MPF" && kind != "_SPF")
        return {};
    // "%_N_SHAFT123_MPF" has 16 characters: from is 4 and the name is the 16 - 4 - 4 = 8
    // characters "SHAFT123". "%_N__MPF" has no name left and is rejected below.
    const size_t from = text.rfind("%_N_", 0) == 0 ? 4 : 1;
    if (text.size() <= from + 4)
        return {};
    const std::string name = text.substr(from, text.size() - 4 - from);
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '_')
            return {};
    return name;
}

void SiemensControl::feed(const char *data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        take(data[i]);
    recorder_.flush();
}

void SiemensControl::take(char byte)
{
    const auto c = static_cast<unsigned char>(byte);
    const bool text = !isLeaderByte(c) || byte == ' ' || byte == '\t';
    switch (state_) {
    case State::Idle:
        // Bytes below 0x20 and line ends before a program are leader.
        if (!text || byte == ' ' || byte == '\t')
            return;
        state_ = State::FirstLine;
        block_.clear();
        block_.add(byte);
        return;
    case State::FirstLine:
        if (byte == '\n')
            firstLineDone();
        else if (text)
            block_.add(byte);
        return;
    case State::Refused:
        ++refusedBytes_;
        if (byte == '\n') {
            const std::string name = nameLineName(block_.text());
            if (!name.empty()) {
                log_.print(strf("ignored %zu bytes after the refused program", refusedBytes_));
                startProgram(block_.text(), name);
            }
            // Cleared only after startProgram() has used its text.
            block_.clear();
        } else if (text) {
            block_.add(byte);
        }
        return;
    case State::Blocks:
        break;
    }
    if (byte == '\n') {
        // The next program's name line ends this one.
        const std::string name = holding_ ? nameLineName(held_) : std::string();
        if (!name.empty()) {
            const std::string nameLine = held_;
            held_.clear();
            holding_ = false;
            // Without this, finishProgram() would find text in block_ and count the name line as a
            // block of the program that ends here.
            block_.clear();
            // Finishing comes before starting: the recorder's begin() abandons a program that is
            // still active.
            finishProgram("the next name line");
            startProgram(nameLine, name);
            return;
        }
        endLine();
    } else if (byte == '\r') {
        // The tape format's CR is dropped on input.
    } else if (text) {
        // A line that starts with "%" may be the next name line: it is held
        // until its end, or until it is too long to be one.
        if (!block_.any() && byte == '%')
            holding_ = true;
        block_.add(byte);
        if (!holding_) {
            recorder_.append(std::string_view(&byte, 1));
        } else {
            // Kept from the recorder for now, as a name line belongs to the next program.
            held_ += byte;
            if (held_.size() > 200)
                releaseHeld();
        }
    } else {
        finishProgram("the end character");
    }
}

void SiemensControl::releaseHeld()
{
    recorder_.append(held_);
    held_.clear();
    holding_ = false;
}

void SiemensControl::endLine()
{
    // A "%" line that proved to be no name line is ordinary program text and must go in before its
    // line end.
    releaseHeld();
    recorder_.append("\n");
    recorder_.block(block_.text());
    block_.clear();
}

void SiemensControl::firstLineDone()
{
    const std::string line = block_.text();
    block_.clear();
    const std::string name = nameLineName(line);
    if (name.empty()) {
        log_.print("refused: the first line must be %_N_<NAME>_MPF, not '" + line + "'");
        state_ = State::Refused;
        refusedBytes_ = line.size() + 1;
        return;
    }
    startProgram(line, name);
}

void SiemensControl::startProgram(const std::string &nameLine, const std::string &name)
{
    recorder_.begin(nameLine);
    recorder_.append(nameLine);
    recorder_.append("\n");
    recorder_.block(nameLine);
    programName_ = fileSafeName(name);
    state_ = State::Blocks;
}

void SiemensControl::finishProgram(const std::string &reason)
{
    // A last line without LF gets one here, and a held "%" line is released with it.
    if (block_.any())
        endLine();
    recorder_.finish(programName_.empty() ? std::string("program") : programName_, reason);
    state_ = State::Idle;
}

void SiemensControl::end(const char *reason)
{
    switch (state_) {
    case State::Idle:
        return;
    case State::FirstLine:
        // The line has had no LF yet. A valid name line makes a program of that one line;
        // otherwise the state becomes Refused and is set back to Idle below.
        firstLineDone();
        if (state_ == State::Blocks)
            finishProgram(reason);
        state_ = State::Idle;
        return;
    case State::Refused:
        block_.clear();
        state_ = State::Idle;
        return;
    case State::Blocks:
        finishProgram(reason);
        return;
    }
}

void SiemensControl::abort(const std::string &why)
{
    held_.clear();
    holding_ = false;
    block_.clear();
    // Does nothing when no program has begun, as in the FirstLine and Refused states.
    recorder_.drop(why);
    state_ = State::Idle;
}

std::string SiemensControl::punchBytes(std::string_view text, const std::string &name) const
{
    std::vector<std::string> lines = programLines(text, true);
    // A program in an 840D's memory always has its name line.
    if (lines.empty() || nameLineName(lines.front()).empty()) {
        const std::string safe = fileSafeName(name);
        // The name "SHAFT1" gives "%_N_SHAFT1_MPF"; a text without lines is sent as the name line
        // alone.
        lines.insert(lines.begin(),
                     "%_N_" + (safe.empty() ? std::string("PROGRAM") : safe) + "_MPF");
    }
    std::string out;
    for (const std::string &line : lines)
        out += line + "\n";
    return out;
}
