// TransformationToolScene: the scene of the transform tool, the framework's default scene with a
// marker while a point-set mode is on: a small sphere where the next point goes, red while it is
// the first point of a pair and blue while it is the second.
// Threads: the frame-loop thread only.
#pragma once

#include <glm/glm.hpp>

#include "toolchain/components/defaulttoolscene.h"

class TransformationToolScene : public DefaultToolScene
{
public:
    static constexpr glm::ivec3 kFirstPointColour{255, 0, 0};
    static constexpr glm::ivec3 kSecondPointColour{0, 0, 255};
    static constexpr float kMarkerSize = 0.0035f;

    using DefaultToolScene::DefaultToolScene;

    void Render(SB::RenderQueue& queue, SB::Camera* camera) override;
    // Whether a marker is drawn now, and its colour.
    bool MarkerColour(glm::ivec3& colour) const;
};
