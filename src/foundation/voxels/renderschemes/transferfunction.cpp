#include "foundation/voxels/renderschemes/transferfunction.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "sbframework/sbglloader.h"
#include "sbframework/sbtexture/sbtexture.h"

namespace
{
// A stored value brought into 0..1; what is not a number counts as 0.
float Unit(float value)
{
    if (!(value == value))
        return 0.0f;
    return std::clamp(value, 0.0f, 1.0f);
}

// Sorted copy of an anchor list with every position and value clamped into 0..1 and scaled
// values (times 255), so that the interpolation below can neither wrap a byte nor meet a
// position that breaks the ordering (NaN).
template <typename V>
std::vector<std::pair<float, V>> Prepared(const std::vector<std::pair<float, V>>& anchors)
{
    std::vector<std::pair<float, V>> sorted;
    sorted.reserve(anchors.size());
    for (const auto& [position, value] : anchors)
    {
        V scaled = value;
        if constexpr (std::is_same_v<V, float>)
            scaled = Unit(value) * 255.0f;
        else
            for (int c = 0; c < 3; ++c)
                scaled[c] = Unit(value[c]) * 255.0f;
        sorted.emplace_back(Unit(position), scaled);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return sorted;
}

// The two anchors around value v and the weight of the second: flat before the first anchor
// and after the last, linear in between; a zero-length span is a step to its second anchor.
// Without anchors both ends are `none`; with one anchor the first end is that anchor.
template <typename V>
void Segment(const std::vector<std::pair<float, V>>& anchors, float v, const V& none, V& previous, V& next,
             float& weight)
{
    weight = 0.0f;
    const size_t n = anchors.size();
    if (n == 0)
    {
        previous = next = none;
        return;
    }
    previous = anchors[0].second;
    next = n >= 2 ? anchors[1].second : none;
    if (n < 2 || !(v > anchors[0].first))
        return;
    size_t j = 1;
    while (j < n && v > anchors[j].first)
        ++j;
    if (j == n)
    {
        previous = next = anchors[n - 1].second;
        weight = 1.0f;
        return;
    }
    previous = anchors[j - 1].second;
    next = anchors[j].second;
    const float span = anchors[j].first - anchors[j - 1].first;
    weight = span > 0.0f ? std::clamp((v - anchors[j - 1].first) / span, 0.0f, 1.0f) : 1.0f;
}

uint8_t Byte(float value)
{
    return static_cast<uint8_t>(std::clamp(static_cast<int>(value), 0, 255));
}
} // namespace

TransferFunction::TransferFunction()
    : m_raster(Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, kRows, 1)))
{
}

TransferFunction::TransferFunction(const std::vector<ColorAnchor>& colors,
                                   const std::vector<OpacityAnchor>& opacities)
    : m_colors(colors), m_opacities(opacities)
{
    Rebuild();
}

void TransferFunction::AddColor(const glm::vec3& color)
{
    m_colors.emplace_back(1.0f, color);
    Rebuild();
}

void TransferFunction::AddOpacity(float opacity, float position)
{
    m_opacities.emplace_back(position, opacity);
    Rebuild();
}

void TransferFunction::SetColor(int index, const glm::vec3& color)
{
    if (static_cast<size_t>(index) < m_colors.size())
        m_colors[static_cast<size_t>(index)].second = color;
    Rebuild();
}

void TransferFunction::SetColorPosition(int index, float position)
{
    if (static_cast<size_t>(index) < m_colors.size())
        m_colors[static_cast<size_t>(index)].first = position;
    Rebuild();
}

void TransferFunction::SetOpacity(int index, float opacity)
{
    if (static_cast<size_t>(index) < m_opacities.size())
        m_opacities[static_cast<size_t>(index)].second = opacity;
    Rebuild();
}

void TransferFunction::SetOpacityPosition(int index, float position)
{
    if (static_cast<size_t>(index) < m_opacities.size())
        m_opacities[static_cast<size_t>(index)].first = position;
    Rebuild();
}

void TransferFunction::RemoveColor(int index)
{
    if (static_cast<size_t>(index) < m_colors.size())
        m_colors.erase(m_colors.begin() + index);
    Rebuild();
}

void TransferFunction::RemoveOpacity(int index)
{
    if (static_cast<size_t>(index) < m_opacities.size())
        m_opacities.erase(m_opacities.begin() + index);
    Rebuild();
}

void TransferFunction::SetAnchors(const std::vector<ColorAnchor>& colors,
                                  const std::vector<OpacityAnchor>& opacities)
{
    if (m_locked)
        return;
    m_colors = colors;
    m_opacities = opacities;
    Rebuild();
}

void TransferFunction::Rebuild()
{
    const auto colors = Prepared(m_colors);
    const auto opacities = Prepared(m_opacities);
    const glm::vec3 white(255.0f);
    // A new buffer: rasters handed out before keep their bytes.
    Raster raster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, kRows, 1));
    const float step = 1.0f / 255.0f;
    for (int i = 0; i < kRows; ++i)
    {
        const float v = static_cast<float>(i) * step;
        glm::vec3 p, n;
        float wc, po, no, wo;
        Segment(colors, v, white, p, n, wc);
        Segment(opacities, v, 255.0f, po, no, wo);
        uint8_t* texel = raster.GetScanLinePtr(kRows - 1 - i, 0);
        texel[0] = Byte(p.r * (1.0f - wc) + n.r * wc);
        texel[1] = Byte(p.g * (1.0f - wc) + n.g * wc);
        texel[2] = Byte(n.b * wc + p.b * (1.0f - wc));
        texel[3] = Byte((1.0f - wo) * po + wo * no);
    }
    m_raster = raster;
}

void TransferFunction::UploadTexture()
{
    if (!m_texture)
        m_texture = SB::Texture::Create();
    const glm::ivec3 size = m_raster.GetSize();
    m_texture->Bind(5);
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4); // raster rows are padded to 4 bytes
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 m_raster.GetData());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    m_texture->m_width = size.x;
    m_texture->m_height = size.y;
    glActiveTexture(GL_TEXTURE0);
}
