/*
 * build() fills a table with one string per byte value and render() only looks bytes up there, so
 * build() has to run first.
 */
#include "monitor/byte_renderer.h"

void ByteRenderer::build(const ControlNameTable &names)
{
    for (int b = 0; b < 256; ++b) {
        const QString hex = QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        // Byte 10 becomes "[$0A-", its name and "]"; 65 stays "A"; 200 becomes "[$C8]".
        if (b < 28)
            table_[b] = QStringLiteral("[$") + hex + QLatin1Char('-') + names[b] + QLatin1Char(']');
        else if (b < 128)
            table_[b] = QString(QChar(b));
        else
            table_[b] = QStringLiteral("[$") + hex + QLatin1Char(']');
    }
}

bool ByteRenderer::render(const QByteArray &block, QString &out) const
{
    bool ends = false;
    for (const char c : block) {
        const auto b = static_cast<unsigned char>(c);
        out += table_[b];
        ends = ends || endsLine(b);
    }
    return ends;
}
