#include "confettimanager.h"

#include <cmath>
#include <cstdlib>

#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "logging.h"
#include "misc/indexedcolortable.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"

namespace
{
constexpr float kPointSize = 0.005f;
constexpr float kFloor = -0.5f;

// A value of 0 to 32767 from the C library's generator, whatever its range (glibc's reaches
// 2^31 - 1): the offsets are scaled for a 15-bit generator.
int Random15()
{
    return static_cast<int>(static_cast<long long>(std::rand()) * 32768 / (static_cast<long long>(RAND_MAX) + 1));
}

struct Point
{
    glm::vec3 position;
    glm::ivec3 colour;
};

// One burst's visible particles become one batch of glow points of the geometry renderer. A
// manager without a renderer (a core without graphics) works the particles out and draws
// nothing.
void DrawPoints(GeometryRenderer* renderer, const Point* points, int count)
{
    if (!renderer)
        return;
    for (int i = 0; i < count; ++i)
        renderer->AddOpaqueVertex(points[i].position, kPointSize, points[i].colour);
    renderer->EndPoints();
}
} // namespace

// ---- ConfettiBurst ---------------------------------------------------------------------------

ConfettiManager::ConfettiBurst::ConfettiBurst(const glm::vec3& origin, const glm::vec3& direction)
    : m_origin(origin),
      m_direction(direction * (1.0f / std::sqrt(direction.x * direction.x + direction.y * direction.y +
                                                direction.z * direction.z))),
      m_offsets(kParticles)
{
    for (glm::vec3& offset : m_offsets)
    {
        for (int c = 0; c < 3; ++c)
            offset[c] = static_cast<float>(Random15()) * (32769.0f / 2147483648.0f) - 0.25f;
    }
    // The last particle always gets the largest upward speed of its burst.
    m_offsets[kParticles - 1].z = 0.25f;
}

namespace
{
// The launch at a burst age: speed s (from 110 down towards 10 as the burst ages), the step b
// (one fifth of the age: five integration steps) and the gravity change g of the vertical speed
// per step.
struct Launch
{
    explicit Launch(float time)
        : s(std::pow(100.0f, 1.0f - 2.0f * time) + 10.0f), b(0.2f * time), g(-49.0f * b)
    {
    }
    float s, b, g;
};

glm::vec3 ParticleAt(const Launch& launch, const glm::vec3& origin, const glm::vec3& direction,
                     const glm::vec3& offset)
{
    glm::vec3 v = (offset + direction) * launch.s;
    glm::vec3 p = origin;
    p.x += 5.0f * (launch.b * v.x);
    p.y += 5.0f * (launch.b * v.y);
    for (int step = 0; step < 5; ++step)
    {
        v.z += launch.g;
        p.z += v.z * launch.b;
    }
    return p;
}
} // namespace

glm::vec3 ConfettiManager::ConfettiBurst::GetParticlePosition(int j) const
{
    return ParticleAt(Launch(m_time), m_origin, m_direction, m_offsets[j]);
}

bool ConfettiManager::ConfettiBurst::Update(GeometryRenderer* renderer, float dt)
{
    m_time += dt * 0.1f;
    const Launch launch(m_time);
    Point points[kParticles];
    int count = 0;
    glm::vec3 last(0.0f);
    for (int j = 0; j < kParticles; ++j)
    {
        const glm::vec3 p = ParticleAt(launch, m_origin, m_direction, m_offsets[j]);
        if (p.z > kFloor)
            points[count++] = {p, glm::ivec3(GetIndexedColorVec3(j))};
        last = p;
    }
    DrawPoints(renderer, points, count);
    return !(last.z > kFloor);
}

// ---- ConfettiManager -------------------------------------------------------------------------

ConfettiManager::ConfettiManager(Core* core) : m_core(core) {}

bool ConfettiManager::IsUserEmittingFirst(int slot) const
{
    return slot >= 0 && slot < kUserSlots && m_userEmittingFirst[slot];
}

bool ConfettiManager::IsUserEmittingSecond(int slot) const
{
    return slot >= 0 && slot < kUserSlots && m_userEmittingSecond[slot];
}

GeometryRenderer* ConfettiManager::Renderer() const
{
    return m_core ? m_core->GetGeometryRenderer() : nullptr;
}

bool ConfettiManager::NarrationPlaying() const
{
    const NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
    return player && player->GetState() == NarrationPlayer::STATE_PLAYING;
}

void ConfettiManager::AddBurst(const glm::vec3& origin, const glm::vec3& direction)
{
    if (m_bursts.size() >= kMaxBursts)
    {
        if (!m_capReported)
        {
            Print(PRINT_WARNING, "Confetti: %zu bursts are alive; new ones are dropped until some have fallen",
                  m_bursts.size());
            m_capReported = true;
        }
        return;
    }
    ConfettiBurst burst(origin, direction);
    burst.Update(Renderer(), 0.0f);
    m_bursts.push_back(std::move(burst));
}

void ConfettiManager::Burst()
{
    for (int i = 0; i < 7; ++i)
    {
        for (int j = 0; j < 7; ++j)
        {
            if (i != 0 && i != 6 && j != 0 && j != 6)
                continue;
            const glm::vec3 origin(static_cast<float>(i) * 0.6666667f - 2.0f, static_cast<float>(j) * 0.67f - 2.0f,
                                   0.0f);
            for (int twice = 0; twice < 2; ++twice)
                AddBurst(origin, glm::vec3(0.0f, 0.0f, 1.0f));
        }
    }
}

void ConfettiManager::Update(float dt)
{
    const StateSync::WorldState* state = m_core ? m_core->GetWorldState() : nullptr;
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;

    // The local stream, from the shared target's pose in tracking space.
    if (m_sharedTarget)
    {
        const SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
        const glm::vec3 position = m_sharedTarget->GetPosition();
        const glm::mat4 pose = m_sharedTarget->GetPoseMatrix();
        const glm::vec3 origin = world ? world->LocalToWorld(position) : position;
        const glm::mat4 m = world ? world->ApplyToMatrix(pose) : pose;
        AddBurst(origin, -glm::vec3(m[2]));
    }

    // The shared items, in frames that brought a server state or while a narration plays.
    if (state && (state->m_changed || NarrationPlaying()))
    {
        const double party = state->GetPartyMode();
        if (!std::isnan(party) && party != m_partyModeTime && party != 0.0)
        {
            m_partyModeTime = party;
            Burst();
        }

        const bool connected = client && client->GetState() == MultiplayerClient::STATE_CONNECTED;
        const int ownSlot = client ? client->GetUserId() : -1;
        for (int i = 0; i < kUserSlots; ++i)
        {
            const auto [time, second] = state->GetConfettiBuffer(i);
            if (!std::isnan(time) && time != m_userConfettiTimes[i])
            {
                if (second)
                    m_userEmittingSecond[i] = time != 0.0;
                else
                    m_userEmittingFirst[i] = time != 0.0;
                m_userConfettiTimes[i] = time;
            }
            if (connected && i == ownSlot)
                continue;
            int handle = -1;
            if (m_userEmittingSecond[i])
                handle = 1;
            else if (m_userEmittingFirst[i])
                handle = 0;
            if (handle >= 0)
            {
                const glm::mat4 m = state->GetHandleTransform(i, handle);
                AddBurst(glm::vec3(m[3]), -glm::vec3(m[2]));
            }
        }
    }

    // Every burst ages; finished ones leave, the others keep their order.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_bursts.size(); ++i)
    {
        if (m_bursts[i].Update(Renderer(), dt))
            continue;
        if (kept != i)
            m_bursts[kept] = std::move(m_bursts[i]);
        ++kept;
    }
    m_bursts.erase(m_bursts.begin() + static_cast<std::ptrdiff_t>(kept), m_bursts.end());
    if (m_bursts.size() < kMaxBursts)
        m_capReported = false;
}
