#pragma once
// How a monitor window shows received bytes: printable bytes as themselves,
// control bytes by their names and bytes above 127 by their hex value. Every
// byte that is not shown as itself ends the line it belongs to.
#include <QByteArray>
#include <QString>

#include <array>

// Names of the control bytes 0 to 27, indexed by byte value.
using ControlNameTable = std::array<QString, 28>;

class ByteRenderer
{
public:
    // Builds the rendering of every byte value from the control names.
    void build(const ControlNameTable &names);

    // Appends the rendering of every byte of `block`, in order, to `out`;
    // returns whether any of them ends the line.
    bool render(const QByteArray &block, QString &out) const;

    const QString &rendering(unsigned char byte) const { return table_[byte]; }
    static bool endsLine(unsigned char byte) { return byte < 28 || byte > 127; }

private:
    std::array<QString, 256> table_;
};
