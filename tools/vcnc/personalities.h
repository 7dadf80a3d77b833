#pragma once
// The control families kescomm-vcnc can play. Each reads programs in its
// own framing and punches them the way that control's manual describes.
#include "control_personality.h"
#include "program_receiver.h"
#include "program_recorder.h"

// Today's machine, and the default: "%" to "%", or text ended by a quiet
// line, stored byte for byte; files punched as they are.
class GenericControl : public ControlPersonality
{
public:
    GenericControl(ProgramStore &store, EventLog &log, bool trace);
    const char *name() const override { return "generic"; }
    void feed(const char *data, size_t size) override { receiver_.feed(data, size); }
    void noteLost(size_t count) override { receiver_.noteLost(count); }
    bool inProgram() const override { return receiver_.inProgram(); }
    size_t programBytes() const override { return receiver_.programBytes(); }
    void end(const char *reason) override { receiver_.end(reason); }
    void abort(const std::string &why) override { receiver_.drop(why); }
    bool endsOnQuietGap() const override { return true; }
    bool punchesFilesAsTheyAre() const override { return true; }
    std::string punchBytes(std::string_view text, const std::string &) const override
    {
        return std::string(text);
    }

private:
    ProgramReceiver receiver_;
};

// A block being read: its text kept short, for naming and tracing.
class BlockText
{
public:
    void add(char c)
    {
        if (text_.size() < 200)
            text_ += c;
        any_ = true;
    }
    bool any() const { return any_; }
    const std::string &text() const { return text_; }
    void clear()
    {
        text_.clear();
        any_ = false;
    }

private:
    std::string text_;
    bool any_ = false;
};

// How a "%"-framed tape control reads and punches.
struct PercentTape {
    const char *name;
    // Haas takes CR, LF or CR LF as the end of a block; a Fanuc in ISO
    // ignores CR, so LF, CR LF and LF CR CR (parameter NCR off) all end one.
    bool crEndsBlock;
    const char *storedEndOfBlock;
    const char *punchStart; // DC2, "%" and its end of block
    const char *punchEndOfBlock;
    const char *punchEnd; // "%" and DC4
    std::optional<size_t> charsAllowedAfterXoff;
};
extern const PercentTape fanucTape;
extern const PercentTape haasTape;

// Fanuc (ISO) and Haas: whatever comes before the first "%" is ignored, the
// rest of the "%" line skipped, and the blocks up to the closing "%" stored
// with the control's end of block.
class PercentTapeControl : public ControlPersonality
{
public:
    PercentTapeControl(const PercentTape &tape, ProgramStore &store, EventLog &log, bool trace);
    const char *name() const override { return tape_.name; }
    void feed(const char *data, size_t size) override;
    void noteLost(size_t count) override { recorder_.noteLost(count); }
    bool inProgram() const override { return state_ != State::BeforePercent; }
    size_t programBytes() const override { return recorder_.bytes(); }
    void end(const char *reason) override;
    void abort(const std::string &why) override;
    std::optional<size_t> charsAllowedAfterXoff() const override
    {
        return tape_.charsAllowedAfterXoff;
    }
    std::string punchBytes(std::string_view text, const std::string &name) const override;

private:
    enum class State { BeforePercent, PercentLine, Blocks };
    void take(char byte);
    void endBlock();
    void reportIgnored();

    const PercentTape &tape_;
    EventLog &log_;
    ProgramRecorder recorder_;
    State state_ = State::BeforePercent;
    BlockText block_;
    bool afterCr_ = false;
    size_t ignored_ = 0; // text before the first "%"
};

// Heidenhain, standard protocol: NUL leader, CR LF blocks, ETX at the end.
// "%" is program text here (ISO programs begin "%1 G71").
class HeidenhainControl : public ControlPersonality
{
public:
    HeidenhainControl(ProgramStore &store, EventLog &log, bool trace);
    const char *name() const override { return "heidenhain"; }
    void feed(const char *data, size_t size) override;
    void noteLost(size_t count) override { recorder_.noteLost(count); }
    bool inProgram() const override { return recorder_.active(); }
    size_t programBytes() const override { return recorder_.bytes(); }
    void end(const char *reason) override;
    void abort(const std::string &why) override { recorder_.drop(why); }
    std::string punchBytes(std::string_view text, const std::string &name) const override;

private:
    void endBlock();

    ProgramRecorder recorder_;
    BlockText block_;
    bool afterCr_ = false;
};

// Siemens 840D: LF blocks (CR dropped, as its tape format does on input), a
// first line "%_N_<NAME>_MPF" (or "%<NAME>_MPF", or _SPF) that names the
// program, refused without one; a control code after the text or a quiet
// line ends it, the next name line starts the next program.
class SiemensControl : public ControlPersonality
{
public:
    SiemensControl(ProgramStore &store, EventLog &log, bool trace);
    const char *name() const override { return "siemens"; }
    void feed(const char *data, size_t size) override;
    void noteLost(size_t count) override { recorder_.noteLost(count); }
    bool inProgram() const override { return state_ != State::Idle; }
    size_t programBytes() const override { return recorder_.bytes(); }
    void end(const char *reason) override;
    void abort(const std::string &why) override;
    bool endsOnQuietGap() const override { return true; }
    std::string punchBytes(std::string_view text, const std::string &name) const override;

    // NAME of a name line, or empty when `line` is not one.
    static std::string nameLineName(const std::string &line);

private:
    enum class State { Idle, FirstLine, Blocks, Refused };
    void take(char byte);
    void firstLineDone();
    void startProgram(const std::string &nameLine, const std::string &name);
    void finishProgram(const std::string &reason);
    void endLine();
    void releaseHeld();

    EventLog &log_;
    ProgramRecorder recorder_;
    State state_ = State::Idle;
    BlockText block_;
    std::string programName_;
    std::string held_; // a line starting with "%", not yet stored
    bool holding_ = false;
    size_t refusedBytes_ = 0;
};

// Okuma OSP: one transfer holds several programs ("$NAME%", the program,
// "%", the next ...) and ends with "%%"; it is stored as one file, lines
// ending in CR LF.
class OkumaControl : public ControlPersonality
{
public:
    OkumaControl(ProgramStore &store, EventLog &log, bool trace);
    const char *name() const override { return "okuma"; }
    void feed(const char *data, size_t size) override;
    void noteLost(size_t count) override { recorder_.noteLost(count); }
    bool inProgram() const override { return recorder_.active(); }
    size_t programBytes() const override { return recorder_.bytes(); }
    void end(const char *reason) override;
    void abort(const std::string &why) override { recorder_.drop(why); }
    std::string punchBytes(std::string_view text, const std::string &name) const override;

private:
    void endLine();
    std::string fileName() const;

    ProgramRecorder recorder_;
    BlockText line_;
    bool afterCr_ = false;
    bool afterPercent_ = false;
};
