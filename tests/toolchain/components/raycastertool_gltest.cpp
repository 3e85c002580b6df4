// The ray caster tool in the right hand of the scripted headset on a converted project: a saved
// site is labelled in the scene with its thickness and basis weight, and "deleteSavedSites"
// takes the sites and their labels away.
#include <gtest/gtest.h>

#include <memory>

#include "common/toolrig.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/raycaster/raycaster.h"
#include "sbframework/sbbasicevents.h"
#include "toolchain/components/raycastertoollogic.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class RayCasterToolGL : public TestUtil::ToolRig
{
};
} // namespace

TEST_F(RayCasterToolGL, SavedSitesAreLabelledAndDeletedWithTheirLabels)
{
    UseTextEngine();
    if (HasFatalFailure())
        return;
    OpenAndEquip("RayCasterTool");
    if (HasFatalFailure())
        return;
    auto* logic = tool->GetComponent<RayCasterToolLogic>();
    auto* menu = tool->GetComponent<RayCasterToolMenuHandler>();
    ASSERT_NE(logic, nullptr);
    ASSERT_NE(menu, nullptr);
    RayCaster* caster = project->GetRayCaster();
    ASSERT_NE(caster, nullptr);

    for (int site = 1; site <= 2; ++site)
    {
        SCOPED_TRACE(site);
        Frame();
        EXPECT_TRUE(logic->OnButtonRelease(Controller(kRight), Controller(kLeft), kTrigger)); // the cast request
        ASSERT_TRUE(caster->IsSiteActive());
        const glm::mat4 box = caster->GetRayTransform();
        logic->SaveSite();
        ASSERT_EQ(caster->GetSites().size(), size_t(site));
        ASSERT_EQ(caster->GetSiteInfoLabels().size(), size_t(site));
        const RayCaster::Label& label = caster->GetSiteInfoLabels().back();
        EXPECT_NE(label.texture, nullptr);
        EXPECT_GT(label.pixelSize.x, 0);
        EXPECT_EQ(label.boxTransform, box) << "by the box the site was measured in";
    }
    // The caster's update draws one label per saved site.
    GeometryRenderer* geometry = core->GetGeometryRenderer();
    geometry->Clear(false);
    caster->Update(0.0f);
    size_t drawn = 0;
    const std::shared_ptr<SB::Texture> first = caster->GetSiteInfoLabels().front().texture;
    EXPECT_EQ(caster->GetSiteInfoLabels().back().texture, first) << "the same figures: one cached label";
    for (const GeometryRenderer::TexturedEntry& entry : geometry->GetBillboards())
        drawn += entry.texture == first;
    EXPECT_EQ(drawn, 2u);

    SB::BasicEvents::GUIAction erase;
    erase.name = "deleteSavedSites";
    menu->OnEvent(erase);
    EXPECT_TRUE(caster->GetSites().empty());
    EXPECT_TRUE(caster->GetSiteInfoLabels().empty());
    geometry->Clear(false);
    caster->Update(0.0f);
    EXPECT_TRUE(geometry->GetBillboards().empty());
}
