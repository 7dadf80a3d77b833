/*
 * Compares two program files and prints where they differ. Both are opened as byte views,
 * programsEqual() settles the equal case, and only for differing files are the lines built and
 * matched by diffLines(). The views point into memory held by the two ProgramBytes, which
 * therefore stay in runCompare() until the printing is done.
 */
#include "compare_command.h"

#include "os/readable_file.h"
#include "text/program_compare.h"

#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <memory>

namespace
{

// With these limits one place takes at most 8 output lines (3 and a "more" line for each side),
// and the whole report at most 82 with its first and last line.
constexpr int kDifferencesShown = 10;
constexpr qsizetype kLinesShownPerSide = 3;

// A program file's bytes, mapped where it can be (a 100 MB program is not
// copied), read otherwise.
class ProgramBytes
{
public:
    bool open(const QString &path, QString &reason)
    {
        ReadableFile readable(path);
        if (!readable.ok()) {
            reason = readable.reason();
            return false;
        }
        file_ = std::make_unique<QFile>();
        // AutoCloseHandle makes the QFile close the released handle.
        if (!file_->open(readable.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            reason = file_->errorString();
            return false;
        }
        const qint64 size = file_->size();
        // An empty file is valid input, but a mapping of zero bytes would fail; view_ stays empty.
        if (size == 0)
            return true;
        if (uchar *mapped = file_->map(0, size)) {
            view_ = QByteArrayView(reinterpret_cast<const char *>(mapped), size);
            return true;
        }
        copy_ = file_->readAll();
        // A short read is a failure, so that part of a program is not compared as the whole.
        if (copy_.size() != size) {
            reason = file_->errorString();
            return false;
        }
        view_ = copy_;
        return true;
    }
    QByteArrayView bytes() const { return view_; }

private:
    // Destroying the QFile ends the mapping view_ may point into, so it is kept as long as the
    // view.
    std::unique_ptr<QFile> file_;
    QByteArray copy_;
    QByteArrayView view_;
};

void printSide(const char *mark, const QByteArray &name, const ComparedLines &lines,
               qsizetype first, qsizetype count)
{
    // A count of 5 prints three lines and then "... 2 more lines"; 0 prints nothing.
    for (qsizetype i = 0; i < count && i < kLinesShownPerSide; ++i)
        std::printf("%s %s:%lld: %s\n", mark, name.constData(),
                    static_cast<long long>(lines.sourceLine(first + i)),
                    lines.line(first + i).constData());
    if (count > kLinesShownPerSide)
        std::printf("%s %s: ... %lld more lines\n", mark, name.constData(),
                    static_cast<long long>(count - kLinesShownPerSide));
}

} // namespace

int runCompare(const QString &first, const QString &second, bool ignoreBlockNumbers)
{
    ProgramBytes a;
    ProgramBytes b;
    QString reason;
    // Pointers, so that open() fills a and b themselves. The first file that fails ends the run.
    for (const auto &[bytes, path] : {std::pair{&a, &first}, std::pair{&b, &second}}) {
        if (!bytes->open(*path, reason)) {
            std::fprintf(stderr, "kescomm-cli: cannot read %s: %s\n",
                         path->toLocal8Bit().constData(), reason.toLocal8Bit().constData());
            return 2;
        }
    }
    const CompareOptions options{ignoreBlockNumbers};
    // The usual answer, "the same", reads both once and keeps nothing.
    if (programsEqual(a.bytes(), b.bytes(), options))
        return 0;

    const ComparedLines linesA(a.bytes(), options);
    const ComparedLines linesB(b.bytes(), options);
    const std::vector<LineDifference> diffs = diffLines(linesA, linesB);
    const QByteArray nameA = first.toLocal8Bit();
    const QByteArray nameB = second.toLocal8Bit();
    std::printf("%s and %s differ in %zu place%s\n", nameA.constData(), nameB.constData(),
                diffs.size(), diffs.size() == 1 ? "" : "s");
    int shown = 0;
    for (const LineDifference &d : diffs) {
        // With 13 differences, ten are printed and the eleventh pass prints "... and 3 more".
        if (shown++ == kDifferencesShown) {
            std::printf("... and %zu more\n", diffs.size() - kDifferencesShown);
            break;
        }
        // A line only one side has is told with where it would stand.
        if (d.aCount == 0)
            std::printf("  after %s:%lld\n", nameA.constData(),
                        static_cast<long long>(d.aFirst ? linesA.sourceLine(d.aFirst - 1) : 0));
        // Prints nothing when aCount is 0; the "after" line has then told the place, with 0 for
        // the start of the file.
        printSide("<", nameA, linesA, d.aFirst, d.aCount);
        if (d.bCount == 0)
            std::printf("  after %s:%lld\n", nameB.constData(),
                        static_cast<long long>(d.bFirst ? linesB.sourceLine(d.bFirst - 1) : 0));
        printSide(">", nameB, linesB, d.bFirst, d.bCount);
    }
    // A failed flush gives 2, as the report may not have been written in full.
    return std::fflush(stdout) == 0 ? 1 : 2;
}
