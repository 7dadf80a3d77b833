#include "text/received_text.h"

void ReceivedTextReader::feed(const char *data, qsizetype size, QByteArray &out)
{
    // Runs of text are copied whole; only a control byte costs a decision.
    qsizetype from = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (isText(c))
            continue;
        if (i > from) {
            out.append(data + from, i - from);
            after_ = After::Text;
        }
        from = i + 1;
        if (c == '\r') {
            switch (after_) {
            case After::Cr:
                break; // CR CR: an empty line
            case After::Lf:
                after_ = After::LfCr;
                continue;
            case After::LfCr:
                after_ = After::Text; // LF CR CR, complete
                continue;
            case After::Text:
                break;
            }
            out.append('\r');
            after_ = After::Cr;
        } else if (c == '\n') {
            if (after_ == After::Cr) {
                after_ = After::Text; // CR LF, complete
                continue;
            }
            // After LF or LF CR, a LF is the next line end: LF LF and LF CR
            // LF each hold an empty line.
            out.append('\r');
            after_ = After::Lf;
        }
        // Any other control byte is dropped and leaves a line end as it was.
    }
    if (size > from) {
        out.append(data + from, size - from);
        after_ = After::Text;
    }
}
