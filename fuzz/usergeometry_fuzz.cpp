// Other users' drawn geometry, as it arrives from a shared session: the text through
// UserGeometrySync::ParseUserGeometry into a core's geometry renderer, and the same bytes as the
// world state's user-geometry item through ReadUserGeometryItem, each text it yields replayed
// the same way.
//
// What the reader promises is checked here, so that a broken promise shows as a crash: one text
// adds at most kMaxVertices vertices, every index of a closed batch names a vertex, and nothing
// is left pending once a text has been replayed.
#include <cstdlib>
#include <string>
#include <vector>

#include "core.h"
#include "fuzzsupport.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"

namespace
{
void Check(bool promise)
{
    if (!promise)
        std::abort();
}

void CheckIndices(const std::vector<uint32_t>& indices, size_t vertices)
{
    for (uint32_t index : indices)
        Check(index < vertices);
}

void Replay(Core& core, const std::string& text)
{
    GeometryRenderer& renderer = *core.GetGeometryRenderer();
    renderer.Clear(false);
    core.GetUserGeometrySync()->ParseUserGeometry(text);
    const size_t vertices = renderer.GetVertices().size();
    Check(vertices <= size_t(UserGeometrySync::kMaxVertices));
    Check(size_t(renderer.GetBatchStart()) == vertices);
    CheckIndices(renderer.GetGlowPointIndices(), vertices);
    CheckIndices(renderer.GetGlowLineIndices(), vertices);
    CheckIndices(renderer.GetGlowCylinderIndices(), vertices);
    CheckIndices(renderer.GetSWCSphereIndices(), vertices);
    CheckIndices(renderer.GetSWCCylinderIndices(), vertices);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A core with graphics (no GL context: the renderer keeps vertices but has no programs).
    static Core core(glm::ivec2(96, 96), true);
    Replay(core, std::string(reinterpret_cast<const char*>(data), size));

    std::vector<std::string> texts;
    UserGeometrySync::ReadUserGeometryItem(SB::FileHandle(new SB::MemoryFile(data, size), "items"), 0, size, texts);
    Check(texts.size() <= size_t(UserGeometrySync::kClientSlots));
    for (const std::string& text : texts)
    {
        Check(text.size() <= UserGeometrySync::kMaxTextBytes);
        Replay(core, text);
    }
    return 0;
}
