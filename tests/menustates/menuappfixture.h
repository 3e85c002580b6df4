// The running application with a GL context, for the menu tests that look at what the menus
// draw with: the generated and authored resources, the application's file system and Init.
#pragma once

#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "core.h"
#include "menustates/menustatemachine.h"
#include "vxapplication.h"

namespace TestUtil
{
class MenuAppGL : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        UseGeneratedResources();
        UseAuthoredResources();
        app.SetupFileSystem();
        app.SetDPI(96, 96);
        app.SetHasGlfw(true);
        ASSERT_EQ(app.Init(), 0);
        core = app.GetCore();
        menus = core->GetMenuStateMachine();
    }

    vxApplication app;
    Core* core = nullptr;
    MenuStateMachine* menus = nullptr;
};
} // namespace TestUtil
