/*
 * Keeps a window of consecutive images from ImageRender's shown list and places each at its slot's
 * angle. Update first settles what the previous drag did to the angles, moving the window by at
 * most one image, then places the images and turns the movement of a hand holding one into new
 * angles. The drag points must therefore be set before the call. The window start is remembered
 * per kind, while the angles and the slot count are shared by all kinds.
 */
#include "foundation/imagearc/imagearc.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "core.h"
#include "foundation/imagerender/imageobject.h"
#include "foundation/imagerender/imagerender.h"
#include "preview/preview.h"

namespace
{
constexpr float kDegreesPerRadian = 57.29578f;

// v turned by degrees about axis (unchanged when the axis has no length).
glm::vec3 Turned(const glm::vec3& v, float degrees, const glm::vec3& axis)
{
    // A zero-length axis cannot be normalised; the negated test also catches NaN.
    if (!(glm::length(axis) > 0.0f))
        return v;
    return glm::vec3(glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::normalize(axis)) * glm::vec4(v, 0.0f));
}
} // namespace

ImageArc::ImageArc(Core* core) : m_core(core) {}

void ImageArc::SetImageCount(int count)
{
    m_slotCount = std::clamp(count, 0, kMaxSlots);
}

int ImageArc::GetFirstIndex(int kind) const
{
    const auto it = m_firstIndex.find(kind);
    return it != m_firstIndex.end() ? it->second : 0;
}

void ImageArc::Update(float)
{
    ImageRender* render = m_core ? m_core->GetImageRender() : nullptr;
    if (!render)
        return;
    // Indexes below count positions in this filtered copy, not in ImageRender's full list.
    const std::vector<ImageRender::Entry> shown = render->GetShownImages(false);
    const int n = int(shown.size());
    int slots = std::clamp(m_slotCount, 0, kMaxSlots);
    if (!m_visible || n == 0 || slots == 0)
    {
        render->SetKindShown(3, false);
        ResetAngles();
        return;
    }

    const int kind = render->GetCurrentKind();
    int first = m_firstIndex[kind];
    if (n < slots)
        slots = n;
    m_slotCount = slots;
    // A list that shrank since the index was remembered: the window ends at the last image.
    first = std::clamp(first, 0, n - slots);

    const auto visible = [&shown](int i, bool on) { shown[size_t(i)].image->SetVisible(on); };
    // The image just past the window, or the last one when the window already ends the list: with
    // 8 images and 5 slots, first = 0 gives 5 and first = 3 gives 7. The loop leaves first to next
    // untouched.
    const int next = first + slots == n ? n - 1 : first + slots;
    for (int i = 0; i < n; ++i)
        if (i < first || i > next)
            visible(i, false);

    // Scrolling by the first slot's angle.
    const float a0 = m_angles[0];
    // The angles move down one slot together with the window, so an image that stays keeps its
    // angle. With five slots, 151, 131, 111, 91, 71 becomes 131, 111, 91, 71, 50.
    if (a0 > 150.0f && first != n - slots)
    {
        visible(first, false);
        ++first;
        visible(next, true);
        std::rotate(m_angles.begin(), m_angles.begin() + 1, m_angles.end());
        m_angles.back() = 50.0f;
    }
    else if (a0 < 130.0f && first > 0)
    {
        --first;
        visible(first + slots, false);
        visible(first, true);
        // The reverse shift: 129, 109, 89, 69, 49 becomes 150, 129, 109, 89, 69. The new first
        // angle is not above 150, so by itself it does not scroll straight back.
        std::rotate(m_angles.rbegin(), m_angles.rbegin() + 1, m_angles.rend());
        m_angles.front() = 150.0f;
    }
    else if (a0 > 150.0f)
    {
        m_angles[0] = 150.0f;
    }
    else if (m_angles[size_t(slots - 1)] < 30.0f)
    {
        // The last slot lands on 30 for every slot count: three slots give 70, 50, 30.
        for (int i = 0; i < slots; ++i)
            m_angles[size_t(i)] = 110.0f + 20.0f * float(slots - 5) - 20.0f * float(i);
    }

    const glm::vec3 c0(m_rotation[0]), c1(m_rotation[1]), c2(m_rotation[2]), c3(m_rotation[3]);
    const Preview* preview = m_core->GetPreview();
    const bool flips = preview && preview->IsSlides();
    const glm::vec3 centre = m_position + c3 + (flips ? 0.1f : 0.3f) * c2 - 0.6f * c1;
    glm::mat4 arcRotation = m_rotation;
    // Only the images' own axes are flipped; the slot positions still come from m_rotation.
    if (flips)
        arcRotation[2] = -arcRotation[2];

    bool anyGrabbed = false;
    const int end = std::min(first + slots, n);
    for (int j = first; j < end; ++j)
    {
        const int s = j - first;
        ImageObject& image = *shown[size_t(j)].image;
        const std::shared_ptr<InteractiveBox> handle = image.GetHandle();
        const bool grabbed = handle && handle->m_grabbed;
        const glm::vec3 q = m_dragMode == 1 ? m_dragPoint : m_secondaryDragPoint;
        if (grabbed)
        {
            const glm::vec2 u = glm::vec2(m_dragStart - centre);
            const glm::vec2 v = glm::vec2(q - centre);
            if (glm::length(u) > 0.0f && glm::length(v) > 0.0f)
            {
                const glm::vec2 un = glm::normalize(u), vn = glm::normalize(v);
                // For unit vectors this cross product is the sine of the signed turn: (1, 0) to
                // (0.966, 0.259) gives 0.259, about 15 degrees. Rounding can push it just past 1,
                // where asin has no result, hence the clamp.
                const float sine = std::clamp(un.x * vn.y - vn.x * un.y, -1.0f, 1.0f);
                const float delta = std::asin(sine) * kDegreesPerRadian;
                // Absolute turns add up, so 3 degrees out and 3 back count as 6, not as a still
                // hand.
                m_grabTurn += std::fabs(delta);
                // Every slot turns with the hand; a bound passed is resolved at the start of the
                // next frame (scroll, hold at 150, or snap back).
                for (int i = 0; i < slots; ++i)
                    m_angles[size_t(i)] += delta;
            }
        }
        const float angle = m_angles[size_t(s)];
        const glm::vec3 position = centre + m_radius * Turned(c0, angle, c2);
        // At 90 degrees a picture keeps the arc's axes; at 130 it is turned by 40.
        const glm::mat4 transform =
            arcRotation * glm::rotate(glm::mat4(1.0f), glm::radians(angle - 90.0f), glm::vec3(0.0f, 0.0f, 1.0f));
        image.SetPosition(position);
        image.SetTransformation(transform);
        if (grabbed)
        {
            handle->SetRotationAndPosition(position, transform);
            // The next frame measures from here, so a delta covers only the movement since this
            // one.
            m_dragStart = q;
            // Released now, the grab counts as a touch only if it hardly turned the arc.
            image.SetIsSelected(m_grabTurn < kTouchTurnDegrees);
            anyGrabbed = true;
        }
        m_firstIndex[kind] = first;
    }
    // The total survives until no image in the window is held, so the touch test covers the whole
    // grab.
    if (!anyGrabbed)
        m_grabTurn = 0.0f;
}
