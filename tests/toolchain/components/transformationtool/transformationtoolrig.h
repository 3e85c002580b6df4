// The transform tool in both hands of the tool rig (tests/common/toolrig.h): the rig's converted
// project (voxel size 0.3 x 0.7 x 1.9) bound, the tool equipped on the right and the left hand,
// and a second converted project to attach. Each test file derives its own fixture from it.
#pragma once

#include <memory>
#include <string>

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "common/toolrig.h"
#include "projects/convertedvolumes.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "toolchain/components/transformationtool/transformationtool.h"

namespace TestUtil
{
// The distance of two points against a tolerance, both points shown on failure.
inline void ExpectNear(const glm::vec3& a, const glm::vec3& b, float tolerance, const std::string& what = "")
{
    EXPECT_NEAR(glm::distance(a, b), 0.0f, tolerance)
        << what << ": (" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y << ", " << b.z << ")";
}

class TransformationToolRig : public ToolRig
{
protected:
    void SetUp() override
    {
        ToolRig::SetUp();
        if (HasFatalFailure())
            return;
        bound = OpenProject();
        ASSERT_NE(bound, nullptr);
        right = Equip("transformTool", kRight);
        left = Equip("transformTool", kLeft);
        ASSERT_TRUE(right && left);
        rightTool = right->GetComponent<TransformationTool>();
        leftTool = left->GetComponent<TransformationTool>();
        ASSERT_TRUE(rightTool && leftTool);
    }

    void TearDown() override
    {
        // The tools go before the core whose event manager their menus are registered with.
        right.reset();
        left.reset();
        ToolRig::TearDown();
    }

    // A second converted project (8 x 8 x 8, voxel size 0.5 x 0.9 x 1.3) attached to the bound one.
    VoxelProject* Attach()
    {
        const std::string path = ConvertedVolumes::Convert(
            ConvertedVolumes::Tiff(glm::ivec3(8, 8, 8), 1), m_dir, "attached" + std::to_string(m_attached++), 1,
            [](ProjectIO::Project& project)
            {
                ProjectIO::DBAccessor db = project.GetDBAccessor();
                const float size[3] = {0.5f, 0.9f, 1.3f};
                EXPECT_TRUE(db.Put("voxelSize", std::string(reinterpret_cast<const char*>(size), sizeof size)));
            });
        auto* project = new VoxelProject(core, true);
        project->Init();
        EXPECT_TRUE(project->OpenProjectFile(path.c_str(), false, false)) << path;
        core->SetAttachedProject(project);
        return project;
    }

    // Attach with both volumes at scale 0.05 side by side: boxes 0.24 (bound) and 0.2 (attached)
    // wide in x, centred at x = -0.6 and 0.6 (y 0, z 1.2).
    VoxelProject* AttachSideBySide()
    {
        VoxelProject* attached = Attach();
        if (!attached)
            return nullptr;
        bound->GetTransformation()->SetScale(0.05f);
        attached->GetTransformation()->SetScale(0.05f);
        bound->GetTransformation()->SetPosition({-0.6f, 0.0f, 1.2f});
        attached->GetTransformation()->SetPosition({0.6f, 0.0f, 1.2f});
        return attached;
    }

    TempDir m_dir;
    int m_attached = 0;
    VoxelProject* bound = nullptr;
    std::shared_ptr<Tool> right, left;
    TransformationTool* rightTool = nullptr;
    TransformationTool* leftTool = nullptr;
};
} // namespace TestUtil
