/*
 * Keeps programs as numbered files in one folder, writing each to a hidden temporary file first
 * and linking it to its final name when complete. The calls run begin(), append() as often as
 * needed, then finish() or abandon(); tempFd_ and tempPath_ hold the open file between them, so
 * one program is received at a time. The constructor scans the folder to carry on the numbering,
 * and find() and newest() read the same names back to choose a file.
 */
#include "program_store.h"

#include "format.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

bool equalsNoCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

} // namespace

std::string storedProgramName(const std::string &fileName)
{
    // In "0012-O1000.nc" the dash is at 4 and the dot at 10, so the 5 characters from 5 on give
    // "O1000". The first dash and the last dot count: "0012-A-B.nc" gives "A-B".
    const size_t dash = fileName.find('-');
    if (dash == std::string::npos || sequenceOf(fileName) == 0)
        return {};
    const size_t dot = fileName.rfind('.');
    return fileName.substr(dash + 1, dot == std::string::npos || dot < dash ? std::string::npos
                                                                            : dot - dash - 1);
}

unsigned sequenceOf(const std::string &fileName)
{
    // Nine digits at most keep the value below 1,000,000,000, which fits 32 bits. A tenth digit
    // stands where the "-" must be and gives 0, as does a name without leading digits.
    unsigned value = 0;
    size_t i = 0;
    for (; i < fileName.size() && i < 9 && std::isdigit(static_cast<unsigned char>(fileName[i]));
         ++i)
        value = value * 10 + static_cast<unsigned>(fileName[i] - '0');
    return i > 0 && i < fileName.size() && fileName[i] == '-' ? value : 0;
}

ProgramStore::ProgramStore(fs::path dir, std::string ext)
    : dir_(std::move(dir)), ext_(std::move(ext))
{
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec || !fs::is_directory(dir_))
        throw std::runtime_error("cannot use the folder " + dir_.string() + ": " +
                                 (ec ? ec.message() : std::string("not a folder")));
    // With "0012-O1000.nc" as the highest, next_ becomes 13; a name without a number gives 1 and
    // changes nothing.
    for (const std::string &name : list())
        next_ = std::max(next_, sequenceOf(name) + 1);
    // mkstemp makes private files; stored programs get the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    fileMode_ = 0666 & ~mask;
}

ProgramStore::~ProgramStore()
{
    abandon();
}

bool ProgramStore::begin(std::string &error)
{
    abandon();
    // The file is made in the target folder because link() cannot cross file systems, and the
    // leading dot hides it from list(). mkstemp() writes the real name over the X's in pattern.
    std::string pattern = (dir_ / ".receiving-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        error = "cannot create a file in " + dir_.string() + ": " + errnoText(errno);
        return false;
    }
    ::fchmod(fd, fileMode_);
    tempFd_ = fd;
    tempPath_ = pattern;
    return true;
}

bool ProgramStore::append(const char *data, size_t size, std::string &error)
{
    while (size > 0) {
        // write() may take only part of the data; the loop goes on with the rest.
        const ssize_t n = ::write(tempFd_, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = "cannot write " + tempPath_ + ": " + errnoText(errno);
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string ProgramStore::finish(const std::string &programName, std::string &error)
{
    if (tempFd_ < 0) {
        error = "no program is being stored";
        return {};
    }
    if (::fsync(tempFd_) != 0 || ::close(tempFd_) != 0) {
        error = "cannot write " + tempPath_ + ": " + errnoText(errno);
        tempFd_ = -1;
        abandon();
        return {};
    }
    // A closed descriptor number can be reused by another file, so a later abandon() must not
    // close it again.
    tempFd_ = -1;
    // link() refuses an existing name, so a file the user put there is never
    // overwritten; the sequence number moves on instead.
    for (int attempt = 0; attempt < 10000; ++attempt, ++next_) {
        const std::string name = strf("%04u-%s.%s", next_, programName.c_str(), ext_.c_str());
        const fs::path target = dir_ / name;
        if (::link(tempPath_.c_str(), target.c_str()) == 0) {
            ::unlink(tempPath_.c_str());
            tempPath_.clear();
            // The return below skips the loop's own increment.
            ++next_;
            newestStored_ = name;
            return name;
        }
        if (errno != EEXIST) {
            error = "cannot store " + target.string() + ": " + errnoText(errno);
            abandon();
            return {};
        }
    }
    error = "no free file name in " + dir_.string();
    abandon();
    return {};
}

// Can be called with no program under way: both members are then at their empty values, and
// nothing is closed or removed.
void ProgramStore::abandon()
{
    if (tempFd_ >= 0)
        ::close(tempFd_);
    tempFd_ = -1;
    if (!tempPath_.empty())
        ::unlink(tempPath_.c_str());
    tempPath_.clear();
}

std::vector<std::string> ProgramStore::list() const
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir_, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code typeEc;
        if (!name.empty() && name[0] != '.' && entry.is_regular_file(typeEc))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<fs::path> ProgramStore::newest() const
{
    // The file may have been removed since it was stored, in which case the folder is searched.
    if (!newestStored_.empty() && fs::is_regular_file(dir_ / newestStored_))
        return dir_ / newestStored_;
    // Nothing stored in this run: the highest sequence number in the folder.
    std::optional<fs::path> best;
    unsigned bestSeq = 0;
    for (const std::string &name : list()) {
        const unsigned seq = sequenceOf(name);
        if (seq > bestSeq) {
            bestSeq = seq;
            best = dir_ / name;
        }
    }
    return best;
}

std::optional<fs::path> ProgramStore::find(const std::string &which) const
{
    if (which.empty() || which == "last" || which == "newest")
        return newest();
    if (which.find('/') != std::string::npos) {
        std::error_code ec;
        if (fs::is_regular_file(which, ec))
            return fs::path(which);
        return std::nullopt;
    }
    const std::vector<std::string> names = list();
    // Digits are tried as a sequence number first, so "12" finds "0012-O1000.nc". With no such
    // number the search goes on, since a file or program name can be all digits too.
    if (std::all_of(which.begin(), which.end(), [](unsigned char c) { return std::isdigit(c); })) {
        const unsigned long wanted = std::strtoul(which.c_str(), nullptr, 10);
        for (const std::string &name : names)
            if (sequenceOf(name) == wanted)
                return dir_ / name;
    }
    for (const std::string &name : names)
        if (name == which)
            return dir_ / name;
    // A program name: the newest program stored under it.
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        if (equalsNoCase(storedProgramName(*it), which))
            return dir_ / *it;
    return std::nullopt;
}
