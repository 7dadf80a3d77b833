/*
 * Reads a stored file piece by piece for sending. The caller takes bytes with next() and reports
 * what it really wrote with advance(), so unwritten bytes are offered again.
 */
#include "punch.h"

#include "format.h"

#include <cerrno>
#include <sys/stat.h>

bool Punch::start(const std::string &path, std::string &error)
{
    stop();
    std::FILE *f = std::fopen(path.c_str(), "rbe");
    if (!f) {
        error = "cannot open " + path + ": " + errnoText(errno);
        return false;
    }
    struct stat st {
    };
    // The check uses the open descriptor, so it concerns the very file that will be read.
    if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        std::fclose(f);
        return false;
    }
    file_ = f;
    path_ = path;
    total_ = static_cast<size_t>(st.st_size);
    sent_ = 0;
    chunk_.clear();
    offset_ = 0;
    eof_ = false;
    return true;
}

void Punch::stop()
{
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
}

std::string_view Punch::next(size_t max, std::string &error)
{
    if (!file_)
        return {};
    // A new chunk is read only once the old one is used up, because refilling overwrites the bytes
    // that earlier views point to.
    if (offset_ == chunk_.size() && !eof_) {
        chunk_.resize(64 * 1024);
        const size_t n = std::fread(chunk_.data(), 1, chunk_.size(), file_);
        chunk_.resize(n);
        offset_ = 0;
        if (n == 0) {
            if (std::ferror(file_))
                error = "cannot read " + path_ + ": " + errnoText(errno);
            eof_ = true;
        }
    }
    return std::string_view(chunk_).substr(offset_, max);
}

void Punch::advance(size_t count)
{
    offset_ += count;
    sent_ += count;
}
