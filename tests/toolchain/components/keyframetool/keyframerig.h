// The tool fixture with a fresh project and the key frame tool in the right hand, its key frame
// manager and the user's key frames (the world-state track), for the key frame tool's tests.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "common/toolrig.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"

namespace
{
class KeyFrameRig : public TestUtil::ToolRig
{
protected:
    void SetUp() override
    {
        ToolRig::SetUp();
        if (HasFatalFailure())
            return;
        OpenAndEquip("KeyFrameTool");
        if (HasFatalFailure())
            return;
        manager = core->GetKeyFrameManager();
        ASSERT_NE(manager, nullptr);
        track = std::dynamic_pointer_cast<WorldStateTrack>(manager->GetKeyFrameTrack(1));
        ASSERT_NE(track, nullptr);
    }

    KeyFrameManager* manager = nullptr;
    std::shared_ptr<WorldStateTrack> track;
};
} // namespace
