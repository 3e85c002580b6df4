// ImageArc: lays the shown images of ImageRender (kinds 0 and 1) out on a horizontal arc in front
// of the user, at most five at a time, and scrolls through a longer list when the user grabs one
// of them and swings it sideways: the slots turn with the hand, and when the first slot passes
// 150 degrees (or falls below 130 with images before the window) the window moves by one image.
//
// The presentation podium places the arc (position, rotation, radius, slot count, visibility);
// the object-mover tool feeds the drag points while it holds an arc image. The columns c0..c3 of
// the rotation span the arc: c0 is the direction of angle 0, c2 the turning axis, c3 an offset
// added to the position. Angles are in degrees; slot angle 90 lies straight ahead along c1, and
// the five default slots are 130, 110, 90, 70, 50.
//
// While an arc image is held, every slot turns by the angle the hand turned about the arc's
// centre (in the plane of x and y) since the last frame. A bound passed is dealt with at the start
// of the next frame: the window scrolls on (first slot above 150, more images ahead) or back
// (first slot below 130, images before the window), the first slot is held at 150 at the end of
// the list, and at the start a last slot below 30 snaps the angles back to 110, 90, 70, 50, 30.
//
// The first image shown is remembered per kind, so that switching kinds returns to each one's
// scroll position. A remembered index is brought back into range (at most n - N for n shown
// images and N slots) when the list has shrunk since, and the slot count is capped at five (the
// number of slot angles).
//
// Created by Core among its last managers (Core::GetImageArc); the application update calls
// Update once per frame, just before ImageRender::Update. Frame-loop thread only.
#pragma once

#include <array>
#include <map>

#include <glm/glm.hpp>

class Core;

class ImageArc
{
public:
    static constexpr int kMaxSlots = 5;
    static constexpr std::array<float, kMaxSlots> kDefaultAngles = {130.0f, 110.0f, 90.0f, 70.0f, 50.0f};

    explicit ImageArc(Core* core);
    ImageArc(const ImageArc&) = delete;
    ImageArc& operator=(const ImageArc&) = delete;

    void SetPosition(const glm::vec3& position) { m_position = position; }
    void SetRotation(const glm::mat4& rotation) { m_rotation = rotation; }
    void SetRadius(float radius) { m_radius = radius; }
    // The number of slots, kept between 0 and 5.
    void SetImageCount(int count);
    void SetIsVisible(bool visible) { m_visible = visible; }
    // The slot angles become 130, 110, 90, 70, 50.
    void ResetAngles() { m_angles = kDefaultAngles; }

    // Set by the grabbing tool when it begins to drag an arc image (mode 1: the drag point drives
    // the scrolling, any other value the secondary drag point) and every frame of the drag.
    void SetDragStart(const glm::vec3& point) { m_dragStart = point; }
    void SetDragMode(int mode) { m_dragMode = mode; }
    void SetDragPoint(const glm::vec3& point) { m_dragPoint = point; }
    void SetSecondaryDragPoint(const glm::vec3& point) { m_secondaryDragPoint = point; }

    // Hides, scrolls and places the shown images (dt is unused).
    void Update(float dt);

    float GetRadius() const { return m_radius; }
    int GetSlotCount() const { return m_slotCount; }
    bool GetIsVisible() const { return m_visible; }
    const std::array<float, kMaxSlots>& GetAngles() const { return m_angles; }
    // The first image shown for kind (0 when none was remembered).
    int GetFirstIndex(int kind) const;
    const glm::vec3& GetDragStart() const { return m_dragStart; }
    const glm::vec3& GetDragPoint() const { return m_dragPoint; }
    const glm::vec3& GetSecondaryDragPoint() const { return m_secondaryDragPoint; }
    int GetDragMode() const { return m_dragMode; }

private:
    Core* m_core;
    float m_radius = 0.6f;
    std::map<int, int> m_firstIndex{{0, 0}, {1, 0}};
    int m_slotCount = kMaxSlots;
    bool m_visible = false;
    std::array<float, kMaxSlots> m_angles = kDefaultAngles;
    glm::vec3 m_position{0.0f};
    glm::mat4 m_rotation{1.0f};
    glm::vec3 m_dragStart{0.0f};
    glm::vec3 m_dragPoint{0.0f};
    glm::vec3 m_secondaryDragPoint{0.0f};
    int m_dragMode = 0;
};
