// What the jobcore fuzzers share: checks that stop the fuzzer with a message (libFuzzer then keeps
// the input as a crash).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace jobcore_fuzz {

[[noreturn]] inline void Fail(const std::string& message) {
    std::fprintf(stderr, "\n*** %s\n", message.c_str());
    std::abort();
}

inline void Check(bool holds, const std::string& message) {
    if (!holds) Fail(message);
}

}  // namespace jobcore_fuzz
