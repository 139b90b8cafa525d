// The one internal-failure path.
#include "result.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {
thread_local int fatal_scopes = 0;
}

FatalScope::FatalScope() { ++fatal_scopes; }
FatalScope::~FatalScope() { --fatal_scopes; }

void die_internal(std::string_view message) {
    std::string line(message);
    line += '\n';
    std::fflush(stdout);
    // write(2) directly: stderr may be shared with workers still printing.
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;
    std::_Exit(101);
}

void fatal(std::string_view message) {
    if (fatal_scopes > 0) {
        throw FatalError{std::string(message)};
    }
    die_internal(message);
}
