// Resource folders for tests of what reads the resources (shaders, textures, materials).
// The file system keeps its search folders for the whole process, and every test file is a
// program of its own, so each folder is added once per program and stays.
#pragma once

#include <filesystem>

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
// Opens the shipped render catalogue "shaders/RenderSchemes.xml" once per program (it needs a
// GL context and the generated resources); a failure is added to the current test with the
// log lines of the open. The result of the first call is kept.
bool LoadShippedRenderSchemes();
} // namespace TestUtil
