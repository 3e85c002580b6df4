// The multivariate data tool's colour box under Mesa: with three variables the box cannot be used
// and gets the inactive look (the "InactiveCheckBox" material: its program and the box texture),
// drawn grey; with four it keeps the check boxes' own look. The two pictures differ.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/picturetestutil.h"
#include "common/testutil.h"
#include "core.h"
#include "foundation/multivariatedata/mvdloader.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "toolchain/components/multivariatedatatool/multivariatedatatoolmenuhandler.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/tool.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// The values go in as text, three rows to a column. The result is typed as the base class because
// that is what a DataSet's column list is filled with.
std::shared_ptr<MVD::Column> Floats(const std::string& name)
{
    auto c = std::make_shared<MVD::FloatColumn>();
    c->SetName(name);
    for (const char* v : {"0", "1", "2"})
        c->AddValue(v);
    return c;
}

class MultivariateBoxGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseSourceResources();
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        // The folders the application gives the shader and texture managers.
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
    }
    void TearDown() override
    {
        // Both managers are singletons, so a path set in SetUp would otherwise carry over into
        // later tests of the same process.
        SB::ShaderManager::Instance()->SetBasePath("");
        SB::TextureManager::GetInstance()->SetBasePath("");
        // Page and tool go before the core, since the tool was built on a raw pointer to it. The
        // base fixture is torn down last, as it was set up first.
        page.reset();
        tool.reset();
        // The visualisation also holds what it was given from the core, so the list is emptied
        // while the core still exists. The pointer is null if ColourBox never got as far as making
        // a project.
        if (project)
            project->GetMultivariateData().clear();
        core.reset();
        TestUtil::GLTest::TearDown();
    }

    // The menu of a visualisation of count variables, and the colour box of its first row.
    SB::CheckBox* ColourBox(int count)
    {
        // A second call tears down the first menu, so a box returned earlier must not be used
        // after this point.
        page.reset();
        tool.reset();
        core.reset();
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        project = new VoxelProject(core.get(), false);
        core->SetProject(project);
        MVD::DataSet data;
        data.name = "cells";
        // The variables differ in name only, with the same three values each, so the count is the
        // one thing that changes between two calls.
        for (int i = 0; i < count; ++i)
        {
            data.columns.push_back(Floats("v" + std::to_string(i)));
            // The types run parallel to the columns: entry i describes column i.
            data.columnTypes.push_back(data.columns.back()->GetType());
        }
        data.columnCount = count;
        // The handler is never handed the data set; it can only reach it through the tool's core,
        // so the data must be in the project before LoadMenu.
        project->GetMultivariateData().push_back(std::make_shared<MVD::Visualization>(core.get(), data));
        tool = std::make_unique<Tool>(core.get(), "MultivariateDataTool");
        tool->SetHand(true);
        tool->AddComponent<RadialMenuComponent>();
        auto* handler = tool->AddComponent<MultivariateDataToolMenuHandler>();
        page = handler->LoadMenu();
        // ASSERT macros return void and cannot be used in a function with a result, hence EXPECT
        // followed by an explicit null return.
        EXPECT_NE(page, nullptr);
        if (!page)
            return nullptr;
        auto* list = page->GetElement("variables_scrollwindow");
        // A missing list, an empty list, a missing element and an element of another type all end
        // as null, which the one check below reports.
        auto* box = list && !list->GetChildren().empty()
                        ? dynamic_cast<SB::CheckBox*>(list->GetChildren()[0]->GetElement("color_checkbox"))
                        : nullptr;
        EXPECT_NE(box, nullptr);
        return box;
    }

    // The box drawn alone after the page's layout, the view exactly its rectangle: RGBA rows of
    // a 64 x 64 picture, bottom first.
    std::vector<uint8_t> DrawBox(SB::CheckBox& box)
    {
        // The rectangle is read only after this pass, because layout is what places the box.
        page->Layout(SB::GUIScreen{1.0f, 1.0f, 1024, 1024, 1.0f, 1.0f}, 0.0f, true);
        const SB::GUIRect r = box.GetRect();
        SB::FBO target;
        EXPECT_EQ(target.Init(64, 64, false, false, true, true), 0);
        target.Bind();
        glViewport(0, 0, 64, 64);
        // The test counts a pixel as inked when its colour is not pure black, so the background
        // has to be black.
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // With depth test and culling off, neither old depth values nor the winding of the quad
        // can drop the box.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        // Over black, alpha scales brightness: white at alpha 0.5 ends near 128.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // The projection maps the box's own edges to -1 and 1. A box from 0.2 to 0.3 has its
        // middle, 0.25, at 0, which is column 32 of 64.
        box.Draw(glm::ortho(r.left, r.right, r.bottom, r.top), false);
        // The pixels are read while the target is still bound; after Unbind they would come from
        // another framebuffer.
        std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, 64, 64);
        glDisable(GL_BLEND);
        target.Unbind();
        return pixels;
    }

    std::unique_ptr<Core> core;
    // Not owned by the fixture: it is handed to the core and never deleted here.
    VoxelProject* project = nullptr;
    std::unique_ptr<Tool> tool;
    std::unique_ptr<SB::GUIElement> page;
};
} // namespace

TEST_F(MultivariateBoxGL, TooFewVariablesGiveTheColourBoxTheInactiveLook)
{
    SB::CheckBox* inactive = ColourBox(3);
    ASSERT_NE(inactive, nullptr);
    EXPECT_FALSE(inactive->IsEnabled()) << "takes no click";
    const std::shared_ptr<SB::MaterialInstance> look = inactive->GetProxy().GetMaterial();
    ASSERT_NE(look, nullptr);
    ASSERT_NE(look->GetMaterial(), nullptr);
    EXPECT_EQ(look->GetMaterial()->GetName(), "InactiveCheckBox");
    ASSERT_NE(look->GetShader(), nullptr);
    EXPECT_TRUE(look->GetShader()->IsUsable()) << "InactiveCheckBox.fs with HighLightCheckBox.vs";
    // The size is asserted first because the next lines index element 0.
    ASSERT_EQ(look->m_textures.size(), 1u);
    ASSERT_NE(look->m_textures[0], nullptr);
    EXPECT_EQ(look->m_textures[0]->m_width, 64) << "CheckBox_box.pvr";
    // The picture is taken now, since the next ColourBox call destroys the page this box belongs
    // to.
    const std::vector<uint8_t> grey = DrawBox(*inactive);

    SB::CheckBox* usable = ColourBox(4);
    ASSERT_NE(usable, nullptr);
    EXPECT_TRUE(usable->IsEnabled());
    ASSERT_NE(usable->GetProxy().GetMaterial(), nullptr);
    EXPECT_NE(usable->GetProxy().GetMaterial()->GetMaterial()->GetName(), "InactiveCheckBox");
    const std::vector<uint8_t> drawn = DrawBox(*usable);

    // Pictures: the grey box differs from the usable one, holds only grey ink, and is dimmer.
    TestUtil::TempDir pictures;
    const auto folder = TestUtil::PictureFolder(pictures, "colourbox");
    // Saved before the comparisons, so that both pictures exist when one of them fails.
    EXPECT_TRUE(TestUtil::SavePicture(folder / "inactive.png", grey, 64, 64));
    EXPECT_TRUE(TestUtil::SavePicture(folder / "active.png", drawn, 64, 64));
    // The loop indexes both pictures with one counter, so unequal sizes must stop the test here.
    ASSERT_EQ(grey.size(), drawn.size());
    size_t differing = 0, inked = 0, coloured = 0;
    int brightestGrey = 0, brightestDrawn = 0;
    for (size_t i = 0; i < grey.size(); i += 4)
    {
        const int r = grey[i], g = grey[i + 1], b = grey[i + 2];
        // A pixel counts once however many of its channels differ; alpha is left out.
        differing += r != drawn[i] || g != drawn[i + 1] || b != drawn[i + 2];
        // Taken before the skip below, so the usable box is measured also where the inactive one
        // left black.
        brightestDrawn = std::max({brightestDrawn, int(drawn[i]), int(drawn[i + 1]), int(drawn[i + 2])});
        if (r + g + b == 0)
            continue;
        ++inked;
        brightestGrey = std::max({brightestGrey, r, g, b});
        // A spread of up to 2 between channels still passes as grey: 120, 121, 119 does, while
        // 120, 123, 120 counts as coloured.
        coloured += std::max({std::abs(r - g), std::abs(g - b), std::abs(r - b)}) > 2;
    }
    // The threshold is 100 of 4096 pixels, enough to tell a drawn box from an empty picture
    // without fixing its exact shape.
    EXPECT_GT(inked, 100u) << "the box's frame is drawn; pictures in " << folder;
    EXPECT_EQ(coloured, 0u) << "only grey";
    EXPECT_GT(differing, 100u);
    EXPECT_LT(brightestGrey, brightestDrawn) << "dimmer than the usable box";
}
