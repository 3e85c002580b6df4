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

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <glm/vec3.hpp>

#include "configsettings/configmanager.h"
#include "fuzzsupport.h"
#include "projectfileio/coordinateframe.h"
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

// The store of the annotation harnesses: empty but for the project's raw "voxelSize" key, and
// the setting "demoMode" off so that imports write.
inline ProjectIO::DBAccessor AnnotationStore(const glm::vec3& voxelSize)
{
    static const bool writing = []
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        return true;
    }();
    (void)writing;
    ProjectIO::DBAccessor store = EmptyStore();
    std::string bytes(sizeof(float) * 3, '\0');
    std::memcpy(bytes.data(), &voxelSize[0], bytes.size());
    store.Put("voxelSize", bytes);
    return store;
}

// The coordinate frame a harness's selector byte names: bit 2 the origin at the volume corner,
// bit 3 physical units.
inline ProjectIO::CoordinateFrame SelectedFrame(uint8_t selector, const glm::vec3& voxelSize, const glm::vec3& extent)
{
    ProjectIO::CoordinateFrame frame(voxelSize, extent);
    frame.SetOrigin((selector >> 2) & 1);
    frame.SetUnits((selector >> 3) & 1);
    return frame;
}
} // namespace Fuzz
