// SB::Histogram: a GUI panel element (GUI XML class "Histogram") whose quad's shader paints a
// histogram: the element hands the program an array of bins ("u_histogram[0]", one vec4 per bin,
// uploaded straight to the program before each draw), a colour matrix ("u_colorMatrix", mat4)
// and a pair of x thresholds ("u_xThresholds", vec2), the last two through its material
// instance. The shipped "GUIHistogram" shaders read 256 bins; how bins, matrix and thresholds
// become colours is the shader's (see resources/shaders/GUIHistogram.fs).
//
// Drawing makes the program current and uploads bins, colour matrix and thresholds even when
// the element itself is then not drawn (invisible or clipped away). A material that lacks one
// of the three uniforms simply does not get that value. The array bypasses the material's
// parameter block, which holds only its first element; the element keeps that element equal to
// the first bin, so the material's own upload of the block does not overwrite it.
#pragma once

#include <vector>

#include "sbframework/sbgui/sbguielement.h"

namespace SB
{
class Histogram : public GUIElement
{
public:
    static constexpr int kDefaultBinCount = 256;

    // 256 empty bins, identity colour matrix, thresholds (0, 1).
    Histogram();

    void Draw(const glm::mat4& viewProjection, bool recurse) override;
    std::unique_ptr<GUIElement> CloneSelf() const override;

    // Replaces the bins with a copy (any length).
    void SetValues(const std::vector<glm::vec4>& bins) { m_bins = bins; }
    void SetColorMatrix(const glm::mat4& matrix) { m_colorMatrix = matrix; }
    void SetThresholds(const glm::vec2& thresholds) { m_thresholds = thresholds; }
    const std::vector<glm::vec4>& GetValues() const { return m_bins; }
    const glm::mat4& GetColorMatrix() const { return m_colorMatrix; }
    const glm::vec2& GetThresholds() const { return m_thresholds; }

protected:
    Histogram(const Histogram& other) = default;

private:
    std::vector<glm::vec4> m_bins;
    glm::mat4 m_colorMatrix{1.0f};
    glm::vec2 m_thresholds{0.0f, 1.0f};
};
} // namespace SB
