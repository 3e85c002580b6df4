// TouchpadDial: the rotary dial several tools carry as a member. The user turns it by drawing
// circles with the thumb on the controller's touchpad (or thumbstick); it snaps to detents and
// gives one haptic tick per change of detent, and the owning scene draws it on the controller's
// display. The dial knows nothing of what a detent means: the owner sets the detent counts, wrap
// and inertia in its own initialisation and reads the detent index back.
//
// Forms. The one-face form (the default) turns face 0 only. The two-face form turns its display
// over from a coarse face 0 to a fine face 1 when the owner sets targetFace to 1: the flip angle
// moves 0.1 radian per update, and the active face changes when it passes pi/2 (from the 16th
// update on). A one-face dial keeps its active and target face at 0 and never turns over.
//
// Touch. The owner calls BeginTouch when a touch on the touchpad engages the dial (how long a
// touch must rest first is the owner's rule) and EndTouch when it ends. While touching, each
// Update reads the controller's first axis: beyond 0.3 from the centre the stroke turns the
// active face by the signed angle since the last direction; between 0.01 and 0.3 it brakes the
// face's spin by 0.9 per update; nearer the centre nothing happens. Without touching, a face
// with inertia keeps spinning (its speed decays by 0.99 per update) and every face drifts to the
// centre of its detent at 2 radians per second.
//
// Ownership: a plain value inside its owner; it keeps no controller. Threads: the frame-loop
// thread of the owner's per-frame update; nothing is locked.
#pragma once

#include <array>

#include <glm/glm.hpp>

#include "sbframework/sbvr/trackeddevice.h"

class TouchpadDial
{
public:
    // The strength of the tick given on every change of detent (axis 0).
    static constexpr float kTickPulse = 0.5f;
    // Distances of the touch from the touchpad's centre: beyond kTurnRadius a stroke turns the
    // dial, beyond kDeadRadius (up to kTurnRadius) it brakes the spin.
    static constexpr float kTurnRadius = 0.3f;
    static constexpr float kDeadRadius = 0.01f;
    static constexpr float kBrake = 0.9f;
    // How much of a stroke's speed goes into the spin, and how much of the old spin is kept.
    static constexpr float kStrokeShare = 0.3f;
    static constexpr float kSpinKeep = 0.7f;
    // Decay of an untouched spinning face per update, and its drift speed to a detent centre.
    static constexpr float kInertiaDecay = 0.99f;
    static constexpr float kDriftSpeed = 2.0f;
    // The turning over of the two-face display, radians per update.
    static constexpr float kFlipStep = 0.1f;

    // faces: 1 (the default) or 2; anything else is taken as 1.
    explicit TouchpadDial(int faces = 1);

    int GetFaceCount() const { return m_faces; }

    // Marks the dial as touched and takes the controller's first axis as the last direction,
    // normalised when its length exceeds 0.001 (kept as it is otherwise). Without a controller
    // or an axis the last direction stays as it was.
    void BeginTouch(SB::VR::IController* controller);
    void EndTouch() { touching = false; }

    // One frame: turns the active face by this frame's stroke, lets the faces spin or drift,
    // snaps the detent indexes and ticks the controller once for each face whose detent
    // changed; then turns the display over towards the target face. The controller may be null
    // while the dial is not touching: the faces still spin and drift, but no index changes and
    // nothing vibrates. dt is the frame time in seconds; a frame time of 0 or less (or not a
    // number) keeps the spin speed as it was instead of dividing by it.
    void Update(SB::VR::IController* controller, float dt);

    // The angle of the active face (what the owner draws).
    float GetActiveAngle() const { return angle[activeFace]; }

    // --- State, read and set directly by the owner ------------------------------------------
    // Per face f (the one-face form uses index 0 only):
    std::array<float, 2> angle{0.0f, 0.0f};    // position, radians
    std::array<float, 2> velocity{0.0f, 0.0f}; // spin, radians per second
    std::array<int, 2> steps{1, 1};            // detents per turn; a face with less than 1 is left alone
    std::array<int, 2> index{0, 0};            // the detent the face stands on
    std::array<bool, 2> inertia{false, false}; // the face keeps spinning after the finger leaves
    bool wrap = false;                         // true: wraps around; false: clamped to the first and last detent
    bool moved = false;                        // a stroke turned the dial in the last Update
    float delta = 0.0f;                        // the stroke angle of the last Update, radians
    bool touching = false;                     // the finger rests on the touchpad and drives the dial
    glm::vec2 lastDirection{1.0f, 0.0f};       // unit vector of the last touch position
    int activeFace = 0;                        // the face strokes turn and the display shows
    int targetFace = 0;                        // the face the display turns over to
    float flipAngle = 0.0f;                    // the turning-over position, 0 to pi

private:
    int m_faces;
};
