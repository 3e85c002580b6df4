// Shared by the fuzz harnesses. Each harness (NAME_fuzz.cpp) is the libFuzzer entry point
// LLVMFuzzerTestOneInput of one parser: it hands the input to the parser the way a user's file
// reaches it and walks everything the parser then offers, so that a fault anywhere on that road
// shows. `make fuzz` builds the harnesses with clang, libFuzzer and AddressSanitizer; the test
// build links them with replaymain.cpp instead, and ctest replays the seed corpus and every
// input kept in regressions/NAME/ through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace Fuzz
{
// Ends the run (a crash the fuzzer saves) when a promise of the parser does not hold.
inline void Check(bool promise)
{
    if (!promise)
        std::abort();
}

// This process's scratch folder below $TMPDIR, made on first use and removed at exit.
const std::filesystem::path& Scratch();
// Writes the bytes to name (a path below the scratch folder; folders are made) and returns the
// full path.
std::string WriteInput(const std::string& name, const uint8_t* data, size_t size);
// Removes a file or folder below the scratch folder, if it is there.
void Remove(const std::string& name);
} // namespace Fuzz
