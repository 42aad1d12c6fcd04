#pragma once

// The command line of a benchmark that takes no options: `--help` says what
// it measures and ends it at once, and anything else is refused, so that a
// mistyped option never starts a run of minutes.

#include <cstdio>
#include <cstring>

namespace bench_command_line {

// The status the benchmark ends with now, or -1 to go on and measure.
inline int help_or_nothing(int argc, char** argv, char const* usage) {
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--help") == 0 || std::strcmp(argv[index], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    if (argc > 1) {
        std::fprintf(stderr, "%s: unknown argument \"%s\" (--help says what it takes)\n", argv[0], argv[1]);
        return 2;
    }
    return -1;
}

}  // namespace bench_command_line
