/*
 * Hands out a program's bytes in pieces for a caller that writes them at its own pace. start() or
 * startBytes() sets the source, next() shows the bytes at offset_, and advance() moves past those
 * really written, until done(). Framed text and given bytes lie whole in chunk_ with eof_ set,
 * while a plain file refills chunk_ when it is used up.
 */
#include "punch.h"

#include "format.h"

#include <cerrno>
#include <sys/stat.h>

bool Punch::start(const std::string &path, std::string &error, const Framing &framing)
{
    // The failures below thus leave the object inactive.
    stop();
    std::FILE *f = std::fopen(path.c_str(), "rbe");
    if (!f) {
        error = "cannot open " + path + ": " + errnoText(errno);
        return false;
    }
    struct stat st {
    };
    if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        std::fclose(f);
        return false;
    }
    path_ = path;
    sent_ = 0;
    chunk_.clear();
    offset_ = 0;
    eof_ = false;
    if (framing) {
        if (static_cast<unsigned long long>(st.st_size) > maxFramedSize) {
            error = strf("%s is too big for a control's memory (%lld bytes, at most %zu)",
                         path.c_str(), static_cast<long long>(st.st_size), maxFramedSize);
            std::fclose(f);
            return false;
        }
        std::string text(static_cast<size_t>(st.st_size), '\0');
        const size_t n = std::fread(text.data(), 1, text.size(), f);
        const bool failed = std::ferror(f) != 0;
        std::fclose(f);
        if (failed) {
            error = "cannot read " + path + ": " + errnoText(errno);
            return false;
        }
        // The file may have shrunk since fstat(), so only the bytes really read are framed.
        text.resize(n);
        chunk_ = framing(text);
        total_ = chunk_.size();
        eof_ = true;
        active_ = true;
        return true;
    }
    file_ = f;
    total_ = static_cast<size_t>(st.st_size);
    active_ = true;
    return true;
}

void Punch::startBytes(const std::string &label, std::string bytes)
{
    stop();
    path_ = label;
    sent_ = 0;
    chunk_ = std::move(bytes);
    offset_ = 0;
    total_ = chunk_.size();
    eof_ = true;
    active_ = true;
}

void Punch::stop()
{
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    active_ = false;
}

std::string_view Punch::next(size_t max, std::string &error)
{
    if (!active_)
        return {};
    // Refilling overwrites chunk_, so a view returned earlier is no longer valid. The end shows
    // only as a read of 0 bytes: for a plain file done() turns true after a call that returns
    // nothing.
    if (offset_ == chunk_.size() && !eof_ && file_) {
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
