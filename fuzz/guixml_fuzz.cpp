// GUI XML through GUILoader, as a menu file reaches it: the input is written as the scheme's
// colour-variable file and as a GUI file, the colours are read, the GUI file is loaded into a
// tree, and the tree is cloned, laid out on two screens and hit-tested. Without a GL context the
// loader builds the tree without quads, which is the whole of its parsing.
#include <cstdlib>

#include "fuzzsupport.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbgui/sbguielement.h"
#include "sbframework/sbgui/sbguiloader.h"

namespace
{
volatile float g_sink;

void Walk(const SB::GUIElement& element, int depth)
{
    if (depth > GUILoader::kMaxDepth + 1)
        std::abort(); // the loader promises a bounded tree
    g_sink = float(element.HitTest(0.25f, -0.5f)) + float(element.GetName().size());
    for (const std::unique_ptr<SB::GUIElement>& child : element.GetChildren())
        Walk(*child, depth + 1);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SB::FileSystem::AddResourcesSearchPath(Fuzz::Scratch().string());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::WriteInput("Menus/_ColorVariables.xml", data, size);
    Fuzz::WriteInput("Menus/input.xml", data, size);
    GUILoader* loader = GUILoader::GetInstance();
    loader->SetSchemePath("Menus/");
    std::unique_ptr<SB::GUIElement> root = loader->LoadDOC("input.xml");
    if (!root)
        return 0;
    std::unique_ptr<SB::GUIElement> copy = root->Clone();
    for (const SB::GUIScreen& screen : {SB::GUIScreen{1.0f, 16.0f / 9.0f, 1920, 1080, 0.75f, 0.75f},
                                        SB::GUIScreen{0.5f, 0.25f, 100, 400, 1.0f, 2.0f}})
    {
        root->Layout(screen, 1.0f / 60.0f, true);
        copy->Layout(screen, 0.0f, true);
    }
    Walk(*root, 0);
    Walk(*copy, 0);
    return 0;
}
