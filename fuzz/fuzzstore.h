// A metadata store for the harnesses whose readers store what they import: one store per process
// in the scratch folder, emptied for every input so that each input meets the same store. It is
// closed at exit before the store registry it was opened in goes.
#pragma once

#include <cstdlib>

#include "fuzzsupport.h"
#include "projectfileio/dbaccessor.h"

namespace Fuzz
{
inline ProjectIO::DBAccessor*& StoreInstance()
{
    static ProjectIO::DBAccessor* store = nullptr;
    return store;
}

inline ProjectIO::DBAccessor& EmptyStore()
{
    ProjectIO::DBAccessor*& store = StoreInstance();
    if (!store)
    {
        store = new ProjectIO::DBAccessor();
        if (!store->Open((Scratch() / "store").string(), true, false))
            std::abort();
        std::atexit(
            []
            {
                StoreInstance()->Close();
                delete StoreInstance();
                StoreInstance() = nullptr;
            });
    }
    if (!store->DeleteWithFullPrefix(""))
        std::abort();
    return *store;
}
} // namespace Fuzz
