// A metadata store for the harnesses whose readers store what they import: a store made anew in
// the scratch folder for every input, so that each input meets the same empty store.
//
// The caller keeps the returned accessor for the input; the store closes when the input's last
// copy goes. A store kept open across inputs would make the fuzzer look for leaks after most
// inputs (the store's tables grow inside one input and shrink in a later one, so the counts of
// allocations and releases of an input differ, and each such input costs a search of the whole
// heap), and emptying it leaves its keys behind as deletion markers that every later walk steps
// over. A new store costs a handful of small files.
#pragma once

#include <cstdlib>

#include "fuzzsupport.h"
#include "projectfileio/dbaccessor.h"

namespace Fuzz
{
inline ProjectIO::DBAccessor EmptyStore()
{
    Remove("store");
    ProjectIO::DBAccessor store;
    if (!store.Open((Scratch() / "store").string(), true, false))
        std::abort();
    return store;
}
} // namespace Fuzz
