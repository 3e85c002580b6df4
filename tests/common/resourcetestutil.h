// Resource folders for tests of what reads the resources (shaders, textures, materials).
// The file system keeps its search folders for the whole process: each folder below is added
// once per process and stays, only the order that ScratchResourcesFirst sets is undone.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace TestUtil
{
// Adds the source tree's "resources" folder as a resource search folder (once), so that
// "shaders/UnlitColor.fs" names the shipped shader.
void UseSourceResources();
// Adds the build's "generated-resources" folder (palettes, shader variants; the target
// lumetra-generated-resources makes it) as a resource search folder (once).
void UseGeneratedResources();
// Adds the build's "authored-resources" folder (textures and models made from resources-src;
// the target lumetra-authored-resources makes it) as a resource search folder (once).
void UseAuthoredResources();
// Mounts the built resource archive "data.sb" (once), as the application mounts it, and sets the
// shader, texture and GUI base folders the application sets; a failure to open it is added to
// the current test. Returns whether the archive is mounted.
bool UseShippedArchive();
// A temporary folder that is a resource search folder for the rest of the program: a file
// written at ResourceScratch() / "a/b" is the resource "a/b". Tests keep to folders of their
// own below it, so that their files never stand in for each other's.
const std::filesystem::path& ResourceScratch();
// Puts ResourceScratch() first among the resource search folders while it lives (before the
// shipped resources, which the engine's environment adds), so that a file a test writes there
// stands in for the shipped resource of that name; the previous order comes back when it goes.
// A member of the fixture of the tests that need it: their neighbours never see it.
class ScratchResourcesFirst
{
public:
    ScratchResourcesFirst();
    ~ScratchResourcesFirst();
    ScratchResourcesFirst(const ScratchResourcesFirst&) = delete;
    ScratchResourcesFirst& operator=(const ScratchResourcesFirst&) = delete;

private:
    std::vector<std::string> m_previous;
};
// Opens the shipped render catalogue "shaders/RenderSchemes.xml" once per program (it needs a
// GL context and the generated resources); a failure is added to the current test with the
// log lines of the open. The result of the first call is kept.
bool LoadShippedRenderSchemes();
} // namespace TestUtil
