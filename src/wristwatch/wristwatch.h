// Wristwatch: the watch worn on a controller in VR, a small model ("models/Wristwatch/
// Wristwatch.bdae") whose four seven-segment displays, the nodes "segDisplay_0" to
// "segDisplay_3", show the local time as hours and minutes (24-hour clock): tens and units of the
// hour, tens and units of the minute. UpdateTime rewrites a display (the first texture of its
// material) only when its digit changed, from the digit textures "7_segment_<d>.pvr"; until the
// first rewrite the displays show the model's own textures. The watch sits on the controller pose
// it is given, offset by the headset kind's placement (HTC and Oculus controllers differ; other
// kinds wear it at the pose itself). Frame-loop thread with the GL context current for Init and
// Draw.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

class Core;
namespace SB
{
class RenderQueue;
class SceneNode;
class Texture;
} // namespace SB

class Wristwatch
{
public:
    // The local time as (hours 0-23, minutes 0-59).
    using Clock = std::function<glm::ivec2()>;

    explicit Wristwatch(Core* core);
    ~Wristwatch();
    Wristwatch(const Wristwatch&) = delete;
    Wristwatch& operator=(const Wristwatch&) = delete;

    // Loads the ten digit textures and the model (its meshes uploaded when GL is loaded).
    void Init();
    // Sets the placement for a headset kind (SB::VR::HMDType).
    void SetHMDType(int hmdType);
    // Places the model at the controller's world pose times the placement.
    void SetTransform(const glm::mat4& pose);
    // Rewrites the displays whose digit changed since the last call.
    void UpdateTime();
    // Draws the model with the core's camera.
    void Draw();

    // Replaces the local wall clock (tests); an empty clock restores it.
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    SB::SceneNode* GetModel() const { return m_model.get(); }
    const glm::mat4& GetOffset() const { return m_offset; }
    const std::vector<std::shared_ptr<SB::Texture>>& GetDigitTextures() const { return m_digitTextures; }

private:
    void ShowDigit(const char* node, int digit);

    Core* m_core;
    std::unique_ptr<SB::SceneNode> m_model;
    std::unique_ptr<SB::RenderQueue> m_renderQueue;
    std::vector<std::shared_ptr<SB::Texture>> m_digitTextures;
    glm::mat4 m_offset{1.0f};
    int32_t m_hour = 0;
    int32_t m_minute = 0;
    Clock m_clock;
};
