// A metadata store for the harnesses whose readers store what they import: one store per process
// in the scratch folder, emptied for every input so that each input meets the same store. It is
// closed at exit before the store registry it was opened in goes.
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

// The store of the annotation harnesses: emptied, with the project's raw "voxelSize" key, and
// the setting "demoMode" off so that imports write.
inline ProjectIO::DBAccessor& AnnotationStore(const glm::vec3& voxelSize)
{
    static const bool writing = []
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        return true;
    }();
    (void)writing;
    ProjectIO::DBAccessor& store = EmptyStore();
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
