/*
 * Shifts or enlarges a highlighted button by writing to the half size and centre that Update
 * receives by reference, and gives the loader one object for each registered name.
 */
#include "guiactors.h"

#include "logging.h"
#include "sbframework/sbgui/sbguiloader.h"

void SlidingButton::Update(float, SB::RenderProxy&, glm::vec2& halfSize, glm::vec2& centre, bool highlighted, bool)
{
    if (highlighted && IsEnabled())
        centre.x += 0.3f * halfSize.x;
}

std::unique_ptr<SB::GUIActor> SlidingButton::Clone() const
{
    // The class adds no fields of its own, so a new object serves as the copy.
    return std::make_unique<SlidingButton>();
}

void HighlightGrowButton::Update(float, SB::RenderProxy&, glm::vec2& halfSize, glm::vec2&, bool highlighted, bool)
{
    // The centre stays put, so the button grows evenly to all sides: 100 x 40 becomes 103 x 41.2.
    if (highlighted && IsEnabled())
        halfSize *= 1.03f;
}

std::unique_ptr<SB::GUIActor> HighlightGrowButton::Clone() const
{
    return std::make_unique<HighlightGrowButton>();
}

namespace
{
template <typename Actor>
void Register(const char* name)
{
    Print(PRINT_INFO, "Registered GUI actor %s class", name);
    GUILoader::GetInstance()->RegisterActor(name, std::make_unique<Actor>());
}

// Registration while the library loads, before any GUI page can be read.
const bool g_registered = []
{
    Register<SlidingButton>("SlidingButton");
    Register<HighlightGrowButton>("HighlightGrowButton");
    Register<HighlightGrowButton>("VRSelectorButtom");
    return true;
}();
} // namespace
