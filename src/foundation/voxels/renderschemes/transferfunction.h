// TransferFunction: a user-edited colour and opacity curve over the normalised data value,
// turned into a lookup that the volume shaders sample like a palette (texture unit 5).
//
// Two independent anchor lists describe it: colour anchors (position, RGB) and opacity
// anchors (position, opacity), all on 0..1. The lists keep the order in which anchors were
// added (index-based edits address that order); only the lookup is built from sorted copies.
//
// The lookup is an RGBA8 raster of 1 x 255 x 1 voxels (one column of 255 rows, 4 bytes per
// row). Row r holds the colour of the data value (254 - r) / 255: row 0 the highest value,
// row 254 the value 0. A shader therefore samples it at t = 1 - value.
//
// Between anchors the lookup is a linear ramp; before the first anchor it has the first
// anchor's colour, after the last the last one's; one anchor colours the whole lookup; no
// anchor gives white, fully opaque. Anchor values and positions outside 0..1 (and values that
// are not numbers) are clamped into 0..1 when the lookup is built, and two anchors at the
// same position make a step, so no byte of the lookup can wrap around.
//
// Every change builds the lookup into a new buffer, so a raster handed out by GetRaster keeps
// what it showed. Copies share the GL texture that UploadTexture refills, once it exists.
//
// Threads: the thread that owns the GL context (the frame loop); no locks.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"

namespace SB
{
class Texture;
}

class TransferFunction
{
public:
    using ColorAnchor = std::pair<float, glm::vec3>;
    using OpacityAnchor = std::pair<float, float>;

    // The lookup's rows.
    static constexpr int kRows = 255;

    // Empty lists; every byte of the lookup is 0 (transparent black) until the first change.
    TransferFunction();
    // Copies the lists and builds the lookup.
    TransferFunction(const std::vector<ColorAnchor>& colors, const std::vector<OpacityAnchor>& opacities);

    // Appends the colour anchor (1.0, color).
    void AddColor(const glm::vec3& color);
    // Appends the opacity anchor (position, opacity); note the argument order.
    void AddOpacity(float opacity, float position);
    // Edits of one anchor by its index in stored order. An index outside 0..count-1 changes
    // no anchor, but the lookup is rebuilt all the same.
    void SetColor(int index, const glm::vec3& color);
    void SetColorPosition(int index, float position);
    void SetOpacity(int index, float opacity);
    void SetOpacityPosition(int index, float position);
    void RemoveColor(int index);
    void RemoveOpacity(int index);
    // Replaces both lists; ignored while the function is locked.
    void SetAnchors(const std::vector<ColorAnchor>& colors, const std::vector<OpacityAnchor>& opacities);

    // While locked (the user is dragging an anchor on the histogram) whole replacements of the
    // lists, such as a preset or settings shared by other users, are ignored, so they cannot
    // undo the drag; edits of single anchors still apply.
    void SetLocked(bool locked) { m_locked = locked; }
    bool IsLocked() const { return m_locked; }

    // The lists in stored order.
    std::vector<ColorAnchor> GetColors() const { return m_colors; }
    std::vector<OpacityAnchor> GetOpacities() const { return m_opacities; }
    // The lookup (a copy sharing the pixel buffer).
    Raster GetRaster() const { return m_raster; }

    // Makes the lookup the 2-D texture bound on texture unit 5 (GL_RGBA8, 1 x 255, linear
    // filtering, clamped), then makes unit 0 active again. One texture object is made on the
    // first call and refilled by later ones.
    void UploadTexture();

    // Builds the lookup from the lists (every changing operation calls it).
    void Rebuild();

private:
    Raster m_raster;
    std::vector<ColorAnchor> m_colors;
    std::vector<OpacityAnchor> m_opacities;
    // The texture UploadTexture fills; made on its first call (no GL before that), shared by
    // copies made afterwards.
    std::shared_ptr<SB::Texture> m_texture;
    bool m_locked = false;
};
