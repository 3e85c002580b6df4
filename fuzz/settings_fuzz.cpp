// Settings documents through VariableConfigurations: read, one variable read by name, written
// out, and the written document read into a fresh store and written again, which must give the
// same bytes (a store that does not keep what it reads would change the user's settings on
// every start).
#include <cstdio>
#include <cstdlib>

#include "configsettings/variableconfigurations.h"
#include "fuzzsupport.h"
#include "sbframework/sbfilesystem/sbfile.h"

namespace
{
std::string Write(VariableConfigurations& store)
{
    std::string written;
    store.WriteXML(SB::FileHandle(new SB::MemoryFileAppenable(), "output.xml"), &written);
    return written;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VariableConfigurations store;
    store.ReadXML(SB::FileHandle(new SB::MemoryFile(data, size), "input.xml"));
    store.ReadVariable(SB::FileHandle(new SB::MemoryFile(data, size), "input.xml"), "count");
    const std::string first = Write(store);

    VariableConfigurations again;
    again.ReadXML(SB::FileHandle(new SB::MemoryFile(first.data(), first.size()), "first.xml"));
    const std::string second = Write(again);
    if (first != second)
    {
        std::fprintf(stderr, "settings: written\n%s\nread back and written\n%s\n", first.c_str(), second.c_str());
        std::abort();
    }
    return 0;
}
