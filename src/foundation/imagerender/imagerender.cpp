/*
 * Keeps the list of pictures and draws those that pass two separate tests: their kind is in
 * m_shownKinds and their own visible flag is set. SetKindShown changes both, while other code may
 * flip the flags alone to hide single pictures of a shown kind. Update reads each picture's
 * placement afresh, moves its grab handle to match and passes the corners to the geometry
 * renderer, so positions must be set before it runs. The list shares ownership, so a picture stays
 * alive until it is removed here.
 */
#include "foundation/imagerender/imagerender.h"

#include <algorithm>

#include "core.h"
#include "foundation/imagerender/imageobject.h"
#include "geometryrenderer/geometryrenderer.h"
#include "vrselector/vrselector.h"

ImageRender::ImageRender(Core* core) : m_core(core) {}

ImageRender::~ImageRender() = default;

void ImageRender::AddImage(std::shared_ptr<ImageObject> image)
{
    if (!image)
        return;
    // The entry keeps the kind read here; a later SetKind on the image does not move it to another
    // group.
    const int kind = image->GetKind();
    m_images.push_back({kind, std::move(image)});
}

void ImageRender::RemoveImage(const std::shared_ptr<ImageObject>& image)
{
    // Compares pointers, not names, and removes one entry: an image added twice stays listed once.
    const auto it = std::find_if(m_images.begin(), m_images.end(), [&](const Entry& e) { return e.image == image; });
    if (it != m_images.end())
        m_images.erase(it);
}

std::vector<ImageRender::Entry> ImageRender::GetShownImages(bool includeKind2) const
{
    std::vector<Entry> shown;
    for (const Entry& e : m_images)
    {
        if (e.kind == 2 && !includeKind2)
            continue;
        if (std::find(m_shownKinds.begin(), m_shownKinds.end(), e.kind) != m_shownKinds.end())
            shown.push_back(e);
    }
    return shown;
}

std::vector<ImageRender::Entry> ImageRender::GetImagesOfKind(int kind) const
{
    std::vector<Entry> found;
    for (const Entry& e : m_images)
        if (e.kind == kind)
            found.push_back(e);
    return found;
}

std::vector<std::string> ImageRender::GetImageNames() const
{
    std::vector<std::string> names;
    for (const Entry& e : m_images)
        names.push_back(e.image->GetName());
    return names;
}

int ImageRender::GetCurrentKind() const
{
    // With several kinds listed the second one counts, in the order they were added: {0} gives 0,
    // {0, 1} gives 1 and {2, 0} gives 0.
    if (m_shownKinds.empty())
        return 2;
    return m_shownKinds.size() == 1 ? m_shownKinds[0] : m_shownKinds[1];
}

void ImageRender::SetKindShown(int kind, bool shown)
{
    // Kind 3 is a command, not a group: it hides the pictures whatever shown says and leaves
    // m_shownKinds as it was.
    if (kind == 3)
    {
        for (const Entry& e : m_images)
            if (e.kind != 2)
                e.image->SetVisible(false);
        return;
    }
    const auto listed = std::find(m_shownKinds.begin(), m_shownKinds.end(), kind);
    if (!shown)
    {
        if (listed == m_shownKinds.end())
            return;
        m_shownKinds.erase(listed);
        for (const Entry& e : m_images)
            if (e.kind == kind && kind != 2)
                e.image->SetVisible(false);
        return;
    }
    if (listed == m_shownKinds.end())
        m_shownKinds.push_back(kind);
    // Runs even when the kind was already listed. Showing kind 0 hides the pictures of kind 1
    // through their flags although 1 may stay listed, and showing kind 2 hides both.
    for (const Entry& e : m_images)
    {
        if (e.kind == 2)
            continue;
        e.image->SetVisible(e.kind == kind);
    }
}

void ImageRender::HighlightImage(int index)
{
    const int n = int(m_images.size());
    // The argument is one less than the position to light up. With three images, -1 lights the
    // first and 1 the last, 2 clears all highlights, and 3 or -2 changes nothing.
    if (index + 1 < n && index + 1 >= 0)
    {
        for (int i = 0; i < n; ++i)
            m_images[size_t(i)].image->SetHighlighted(i == index + 1);
    }
    else if (index + 1 == n && n > 0)
    {
        ClearHighlights();
    }
}

void ImageRender::ClearHighlights()
{
    for (const Entry& e : m_images)
        e.image->SetHighlighted(false);
}

void ImageRender::Update(float)
{
    const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    if (!selector || !selector->ShouldUseVirtualDisplay())
        return;
    GeometryRenderer* renderer = m_core->GetGeometryRenderer();
    for (const Entry& e : m_images)
    {
        ImageObject& image = *e.image;
        if (!image.IsVisible() || std::find(m_shownKinds.begin(), m_shownKinds.end(), e.kind) == m_shownKinds.end())
            continue;
        const glm::mat4& t = image.GetTransformation();
        const glm::vec3 c0(t[0]), c1(t[1]), c2(t[2]), c3(t[3]);
        const float s = image.GetScale();
        const glm::vec2 size = image.GetSize();
        const float m = std::max(size.x, size.y);
        if (!(m > 0.0f))
            continue;
        // The longer side becomes 0.1 times the scale: 1920 by 1080 at scale 1 gives 0.1 by
        // 0.05625.
        const float w = 0.1f * s * size.x / m;
        const float h = 0.1f * s * size.y / m;
        if (const std::shared_ptr<InteractiveBox> handle = image.GetHandle())
            handle->SetSize(glm::vec3(0.1f * size.x / m, 0.02f - 0.1f * (1.0f - size.y / m), 0.1f));

        const glm::vec3 base = image.GetPosition() + c3 + 0.1f * c1;
        // The lower edge lies 0.1 s below base whatever the aspect ratio, and only the upper edge
        // moves with h. A square picture reaches up to base; the 1920 by 1080 one at scale 1 stops
        // 0.04375 short of it.
        const glm::vec3 a = base - (w * 0.5f) * c0 - 0.1f * s * c2;
        const glm::vec3 b = base + (w * 0.5f) * c0 - 0.1f * s * c2;
        const glm::vec3 eCorner = base - (w * 0.5f) * c0 + (h - 0.1f * s) * c2;
        const glm::vec3 f = base + (w * 0.5f) * c0 + (h - 0.1f * s) * c2;
        if (const std::shared_ptr<InteractiveBox> handle = image.GetHandle())
        {
            // Column 3 is already part of corner a, so it is cleared here to keep the offset from
            // being passed twice.
            glm::mat4 rotation = t;
            rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
            handle->SetRotationAndPosition(a, rotation);
        }
        // The handle has been placed by now, so a missing renderer costs only the drawing.
        if (!renderer)
            continue;
        // Three corners describe the picture; the fourth, f, is used only by the outline.
        renderer->AddVertex(a, 0.01f, glm::ivec4(255));
        renderer->AddVertex(b, 0.01f, glm::ivec4(255));
        renderer->AddVertex(eCorner, 0.01f, glm::ivec4(255));
        renderer->SetTexture(image.GetTexture(), glm::ivec2(0), glm::ivec2(0));
        renderer->EndPlanes();
        if (image.IsHighlighted())
        {
            const glm::ivec3 colour(kHighlightColour[0], kHighlightColour[1], kHighlightColour[2]);
            // The four pairs are the sides of the rectangle, each ended as a strip of its own so
            // that no line joins one side's end to the next side's start.
            for (const auto& [from, to] : {std::pair{a, b}, std::pair{a, eCorner}, std::pair{eCorner, f}, std::pair{b, f}})
            {
                renderer->AddOpaqueVertex(from, 0.005f, colour);
                renderer->AddOpaqueVertex(to, 0.005f, colour);
                renderer->EndLineStrip();
            }
        }
    }
}
