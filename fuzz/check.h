#pragma once

#include <cstdio>
#include <cstdlib>

// A broken invariant must stop the fuzzer in every build type; assert() is gone under NDEBUG.
#define FUZZ_CHECK(cond)                                                                       \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)
