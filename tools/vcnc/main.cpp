// kescomm-vcnc: a virtual CNC control on a pseudo-terminal. See --help.
#include "options.h"
#include "virtual_control.h"

#include <cstdio>

int main(int argc, char **argv)
{
    const ParsedOptions parsed = parseOptions(argc, argv);
    if (!parsed.options)
        return parsed.exitCode;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    VirtualControl control(*parsed.options);
    return control.run();
}
