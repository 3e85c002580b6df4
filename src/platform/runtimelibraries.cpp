/*
 * Opens libraries with dlopen, searches them in that order and gathers the names not found, so a
 * loader calls Open, then Find for its symbols, then FoundAll.
 */
#include "platform/runtimelibraries.h"

#include <dlfcn.h>

namespace Platform
{
bool RuntimeLibraries::Open(std::initializer_list<const char*> names, Visibility visibility)
{
    const int flags = RTLD_NOW | (visibility == Visibility::Global ? RTLD_GLOBAL : RTLD_LOCAL);
    for (const char* name : names)
    {
        void* library = ::dlopen(name, flags);
        if (!library)
        {
            const char* error = ::dlerror();
            m_reason = error ? error : std::string("cannot open ") + name;
            return false;
        }
        m_libraries.push_back(library);
    }
    return true;
}

void* RuntimeLibraries::Find(const char* name)
{
    for (void* library : m_libraries)
        if (void* symbol = ::dlsym(library, name))
            return symbol;
    // Names gather across calls, so FoundAll belongs after the last Find; asking twice for a
    // missing name lists it twice.
    m_missing += (m_missing.empty() ? "" : ", ") + std::string(name);
    return nullptr;
}

bool RuntimeLibraries::FoundAll(const std::string& owner)
{
    if (m_missing.empty())
        return true;
    m_reason = owner + " lacks " + m_missing;
    return false;
}
} // namespace Platform
