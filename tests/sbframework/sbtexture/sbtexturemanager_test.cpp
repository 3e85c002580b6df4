// The texture manager without GL (a core set up without graphics, as the application's start
// without a window): a request reads and uploads nothing, so it never calls GL without a
// context, and the empty texture it gives is not kept for later requests.
#include "sbframework/sbtexture/sbtexturemanager.h"

#include <gtest/gtest.h>

#include "common/resourcetestutil.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbtexture/sbtexture.h"

TEST(TextureManagerWithoutGL, GivesAnEmptyTextureAndKeepsNone)
{
    ASSERT_FALSE(SB::GLFunctionsLoaded());
    TestUtil::UseAuthoredResources();
    SB::TextureManager* manager = SB::TextureManager::GetInstance();
    manager->SetBasePath("Textures/");
    const std::shared_ptr<SB::Texture> first = manager->GetTexture("erase.pvr", true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_id, 0xFFFFFFFFu) << "nothing uploaded";
    const std::shared_ptr<SB::Texture> second = manager->GetTexture("erase.pvr", true);
    EXPECT_NE(first, second) << "the empty texture is not kept";
}
