// A metadata store for the harnesses whose readers store what they import: one store per process
// in the scratch folder, emptied for every input so that each input meets the same store.
#pragma once

#include <cstdlib>

#include "fuzzsupport.h"
#include "projectfileio/dbaccessor.h"

namespace Fuzz
{
inline ProjectIO::DBAccessor& EmptyStore()
{
    static ProjectIO::DBAccessor store;
    if (!store.IsOpen() && !store.Open((Scratch() / "store").string(), true, false))
        std::abort();
    if (!store.DeleteWithFullPrefix(""))
        std::abort();
    return store;
}
} // namespace Fuzz
