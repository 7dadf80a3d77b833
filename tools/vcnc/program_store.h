#pragma once
// The control's program memory: a folder of files, one per received program,
// named NNNN-NAME.EXT with a sequence number that keeps rising across runs.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class ProgramStore
{
public:
    // Creates the folder if it is missing; throws std::runtime_error if that
    // fails.
    ProgramStore(std::filesystem::path dir, std::string ext);
    ~ProgramStore();
    ProgramStore(const ProgramStore &) = delete;
    ProgramStore &operator=(const ProgramStore &) = delete;

    const std::filesystem::path &dir() const { return dir_; }

    // A program being received goes to a hidden temporary file and appears
    // under its name only when complete, so a reader never sees half of one.
    // Each returns false with `error` set on a file error.
    bool begin(std::string &error);
    bool append(const char *data, size_t size, std::string &error);
    // Gives the program its final name (never replacing a file) and returns
    // that file's name, or an empty string with `error` set.
    std::string finish(const std::string &programName, std::string &error);
    void abandon();

    // The regular, non-hidden files of the folder, sorted by name.
    std::vector<std::string> list() const;
    // Resolves a send request (see the --help text) to a file path.
    std::optional<std::filesystem::path> find(const std::string &which) const;

private:
    std::optional<std::filesystem::path> newest() const;

    std::filesystem::path dir_;
    std::string ext_;
    unsigned next_ = 1;
    unsigned fileMode_ = 0644;
    int tempFd_ = -1;
    std::string tempPath_;
    std::string newestStored_;
};

// Leading decimal digits of a stored file's name ("0012-O1000.nc" -> 12),
// 0 when it has none.
unsigned sequenceOf(const std::string &fileName);

// The program name in a stored file's name ("0012-O1000.nc" -> "O1000"),
// empty when it is not one of ours.
std::string storedProgramName(const std::string &fileName);
