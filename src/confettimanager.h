// ConfettiManager: short-lived showers of coloured confetti points in the scene.
//
// Confetti comes from three sources: a celebration around the room (Burst: 48 bursts on the
// border of a 7 x 7 grid around the scene origin), started by the tools and by a change of the
// shared PartyMode item; a stream from the local user's controller while a tool has set a shared
// target (one burst per frame); and a stream from each other user's controller while that user's
// shared ConfettiBuffer item says so (one burst per frame and user).
//
// A burst is 20 particles launched from one point; a particle's position is a closed formula of
// the burst's age, so nothing is integrated or stored per particle. Each update draws every
// particle above z = -0.5 as a glow point (half side 0.005, the particle's colour of the indexed
// colour table) into the core's geometry renderer, one batch of points per burst; the frame
// clears the renderer and draws it in every eye. A burst ends in the update in which its 20th
// particle (always the one launched most steeply) is at or below z = -0.5, and is erased then.
// A burst made in a frame is drawn twice in it: at age 0 when it is made, and after the
// frame's aging.
//
// Shared items are looked at only in frames that received a server state (or while a narration
// plays). A user's stream follows that user's ConfettiBuffer time: a new non-zero time starts the
// stream from the handle the item names, a time of 0 stops the stream of the handle it names, a
// time that is not a number changes nothing. While connected, the local user's own slot is
// skipped (the local stream comes from the shared target).
//
// Peers control where their streams start, so the number of live bursts is capped
// (kMaxBursts): a stream started far above the floor would otherwise keep its bursts alive for
// hours and grow the list without end. At the cap new bursts are dropped.
//
// The Core owns the one manager (Core::GetConfettiManager). Everything runs on the frame-loop
// thread; nothing is locked.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

class Core;
class GeometryRenderer;

class ConfettiManager
{
public:
    static constexpr int kUserSlots = 32;
    static constexpr int kParticles = 20;
    static constexpr std::size_t kMaxBursts = 16384;

    // The object a local stream comes from (a tool's hand controller): its pose matrix in
    // tracking space (column 2 is the pointing axis) and its position in tracking space.
    class SharedTarget
    {
    public:
        virtual ~SharedTarget() = default;
        virtual glm::mat4 GetPoseMatrix() const = 0;
        virtual glm::vec3 GetPosition() const = 0;
    };

    // One shower of 20 particles. Moved, never copied.
    class ConfettiBurst
    {
    public:
        // The direction is normalised; the 20 offsets are drawn from the C library's rand.
        ConfettiBurst(const glm::vec3& origin, const glm::vec3& direction);
        ConfettiBurst(ConfettiBurst&&) noexcept = default;
        ConfettiBurst& operator=(ConfettiBurst&&) noexcept = default;
        ConfettiBurst(const ConfettiBurst&) = delete;
        ConfettiBurst& operator=(const ConfettiBurst&) = delete;

        // Ages the burst by dt seconds (0.1 burst time units per second), draws its particles that
        // are above z = -0.5 into the renderer (none without one) and returns whether the burst
        // is finished.
        bool Update(GeometryRenderer* renderer, float dt);
        // Particle j (0 to 19) at the burst's present age.
        glm::vec3 GetParticlePosition(int j) const;

        const glm::vec3& GetOrigin() const { return m_origin; }
        const glm::vec3& GetDirection() const { return m_direction; }
        const std::vector<glm::vec3>& GetOffsets() const { return m_offsets; }
        float GetTime() const { return m_time; }

    private:
        glm::vec3 m_origin;
        glm::vec3 m_direction;
        std::vector<glm::vec3> m_offsets;
        float m_time = 0.0f;
    };

    explicit ConfettiManager(Core* core);

    // The per-frame step: new bursts of the streams, then every burst ages by dt seconds.
    void Update(float dt);
    // The celebration: 48 bursts, two on each border cell of the 7 x 7 grid.
    void Burst();
    // The local stream's source; null stops the stream. The previous target is released.
    void SetSharedTarget(std::shared_ptr<SharedTarget> target) { m_sharedTarget = std::move(target); }
    std::shared_ptr<SharedTarget> GetSharedTarget() const { return m_sharedTarget; }

    // The live bursts, oldest first.
    const std::vector<ConfettiBurst>& GetBursts() const { return m_bursts; }
    // Whether a user slot streams from its first or its second handle.
    bool IsUserEmittingFirst(int slot) const;
    bool IsUserEmittingSecond(int slot) const;

private:
    // Constructs a burst, draws it at age 0 and appends it (unless the cap is reached).
    void AddBurst(const glm::vec3& origin, const glm::vec3& direction);
    GeometryRenderer* Renderer() const;
    bool NarrationPlaying() const;

    std::vector<ConfettiBurst> m_bursts;
    Core* m_core;
    std::array<double, kUserSlots> m_userConfettiTimes{};
    double m_partyModeTime = 0.0;
    std::shared_ptr<SharedTarget> m_sharedTarget;
    std::array<bool, kUserSlots> m_userEmittingFirst{};
    std::array<bool, kUserSlots> m_userEmittingSecond{};
    bool m_capReported = false;
};
