// Blending two key frames A (held until t0) and B (starting at t1) at t: s = (t - t0) / (t1 - t0),
// eased e = 3s^2 - 2s^3. The result starts from a default state; only these parts come from A
// and B:
// - placements (project, attached project, meshes, attached meshes; the viewer's head without
//   scale): translation and scale mixed by e, rotation along the shorter arc by e; the project's
//   placement also turns B's RotationCount full turns (2 pi n e) about B's RotationDirection
//   through B's RotationPoint; the rotation values themselves are A's at t0, else B's;
// - cut planes: each a rotation of (0, 0, 1) onto its normal with a translation d n, blended as
//   a pose; a plane that is (0, 0, 0, 0) on either side stays A's;
// - ROI corners mixed by e unless either side is all zero (then A's);
// - SurfaceGlobalOpacity mixed by e; the transfer-function lists mixed element by element over
//   their common length, the longer list's tail kept;
// - shader uniforms (and the attached ones when A names an attached project) blended member by
//   member (BlendShaderUniforms); render, variant, colour ids and palettes and the surface-tag
//   opacities are A's.
// Directions that are undefined (a zero axis, a normal of (0, 0, -1), a zero scale) use a fixed
// choice, so that no NaN reaches a matrix.
#include "keyframes/worldstatetrack.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>
#include <json/json.h>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/cutplanemanager/cutplanemanager.h"
#include "foundation/voxels/octreedriver.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "misc/jsonparse.h"
#include "projectfileio/dbaccessor.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbvrworldtransform.h"

namespace
{
namespace Block = StateSync::StateBlock;
namespace Item = StateSync::Item;
using StateSync::WorldState;

constexpr const char* kValueKey = "worldStateTrack";
constexpr float kPi = 3.14159265358979323846f;

bool IsFinite(const glm::vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Position and rotation of a head matrix: column 3, and the quaternion of its upper 3 x 3.
std::pair<glm::vec3, glm::quat> PoseOf(const glm::mat4& m)
{
    return {glm::vec3(m[3]), glm::quat_cast(glm::mat3(m))};
}

glm::mat4 HeadOf(const WorldState& state)
{
    return state.GetBlockValue<glm::mat4>(Block::kHeadTransform);
}

struct Pose
{
    glm::vec3 translation{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    float scale = 0.0f;
};

Pose Decompose(const glm::mat4& m)
{
    Pose pose;
    pose.translation = glm::vec3(m[3]);
    pose.scale = glm::length(m[0]);
    // A zero (or broken) scale leaves no rotation to read: the identity stands in for it.
    if (pose.scale > 0.0f && std::isfinite(pose.scale))
    {
        const glm::mat3 r(glm::vec3(m[0]) / pose.scale, glm::vec3(m[1]) / pose.scale, glm::vec3(m[2]) / pose.scale);
        pose.rotation = glm::quat_cast(r);
    }
    return pose;
}

Pose BlendPoses(const glm::mat4& a, const glm::mat4& b, float e)
{
    const Pose pa = Decompose(a), pb = Decompose(b);
    Pose pose;
    pose.translation = glm::mix(pa.translation, pb.translation, e);
    pose.rotation = KeyFrameSlerp(pa.rotation, pb.rotation, e);
    pose.scale = glm::mix(pa.scale, pb.scale, e);
    return pose;
}

glm::mat4 Compose(const Pose& pose, bool withScale)
{
    glm::mat4 m = glm::translate(glm::mat4(1.0f), pose.translation) * glm::mat4_cast(pose.rotation);
    if (withScale)
        m = m * glm::scale(glm::mat4(1.0f), glm::vec3(pose.scale));
    return m;
}

// The rotation that carries (0, 0, 1) onto the unit vector n; about the x axis for (0, 0, -1).
glm::quat RotationOnto(const glm::vec3& n)
{
    const glm::vec3 z(0.0f, 0.0f, 1.0f);
    if (n == z)
        return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    glm::vec3 axis = glm::cross(z, n);
    const float length = glm::length(axis);
    axis = length > 0.0f ? axis / length : glm::vec3(1.0f, 0.0f, 0.0f);
    return glm::angleAxis(std::acos(glm::clamp(n.z, -1.0f, 1.0f)), axis);
}

glm::vec4 BlendPlane(const glm::vec4& a, const glm::vec4& b, float e)
{
    if (a == glm::vec4(0.0f) || b == glm::vec4(0.0f))
        return a;
    const glm::vec3 na(a), nb(b);
    if (!(glm::length(na) > 0.0f) || !(glm::length(nb) > 0.0f) || !IsFinite(na) || !IsFinite(nb))
        return a;
    const glm::vec3 ua = glm::normalize(na), ub = glm::normalize(nb);
    const glm::vec3 ta = a.w * ua, tb = b.w * ub;
    const glm::quat r = KeyFrameSlerp(RotationOnto(ua), RotationOnto(ub), e);
    const glm::vec3 t = glm::mix(ta, tb, e);
    const glm::vec3 n = r * glm::vec3(0.0f, 0.0f, 1.0f);
    return glm::vec4(n, glm::dot(t, n));
}

// Whitespace-separated tokens of a text.
std::vector<std::string> Tokens(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> tokens;
    for (std::string token; in >> token;)
        tokens.push_back(token);
    return tokens;
}

// The tokens as floats; false when one is not a whole number text.
bool ToFloats(const std::vector<std::string>& tokens, std::vector<float>& values)
{
    values.clear();
    for (const std::string& token : tokens)
    {
        char* end = nullptr;
        const float v = std::strtof(token.c_str(), &end);
        if (end == token.c_str() || *end != '\0')
            return false;
        values.push_back(v);
    }
    return true;
}

// A member's value as text: strings as they are, numbers and booleans as jsoncpp writes them;
// false for arrays, objects and null.
bool MemberText(const Json::Value& value, std::string& text)
{
    if (value.isString() || value.isNumeric() || value.isBool())
    {
        text = value.asString();
        return true;
    }
    return false;
}

bool ParseObject(const std::string& text, Json::Value& out)
{
    if (text.empty())
        return false;
    Json::Value value;
    if (!SB::ParseJSON(text, value) || !value.isObject())
        return false;
    out = std::move(value);
    return true;
}

void BlendUniformItem(WorldState& result, const WorldState& a, const WorldState& b, int item, int t0, int t1, int t)
{
    std::string ta, tb;
    a.GetItemFile().ReadState(item, ta);
    b.GetItemFile().ReadState(item, tb);
    result.m_items.WriteState(item, WorldStateTrack::BlendShaderUniforms(ta, tb, t0, t1, t));
}

// The view on a stored value that notes reads past its end.
using ValueFile = ProjectIO::StoreDetail::ValueFile;
} // namespace

WorldStateTrack::WorldStateTrack(Core* core) : m_core(core) {}

// ---- Copies and the stored value ----------------------------------------------------------------

StateSync::WorldState WorldStateTrack::DeepCopy(const StateSync::WorldState& state)
{
    WorldState copy;
    copy.Init();
    if (const char* block = state.GetBlock())
        std::memcpy(copy.GetBlock(), block, Block::kSize);
    copy.m_items = WorldState::ItemFile(state.m_items);
    copy.m_imageName = state.m_imageName;
    copy.m_imageFile = state.m_imageFile;
    copy.m_changed = state.m_changed;
    return copy;
}

std::string WorldStateTrack::Encode(const std::map<int, WorldStateKeyFrame>& keyFrames)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), "");
    SB::Write(file, int32_t(keyFrames.size()));
    for (const auto& [start, keyFrame] : keyFrames)
    {
        SB::Write(file, int32_t(start));
        keyFrame.state.WriteStream(file);
        SB::Write(file, int32_t(keyFrame.durationMs));
    }
    const char* data = file.GetPointerConst();
    return data ? std::string(data, file.GetSize()) : std::string();
}

bool WorldStateTrack::Decode(const std::string& bytes, std::map<int, WorldStateKeyFrame>& out)
{
    out.clear();
    // The count is checked here, before the reader sees it, so that a damaged value is refused
    // with this message alone.
    int32_t count = 0;
    if (bytes.size() >= 4)
        std::memcpy(&count, bytes.data(), 4);
    if (bytes.size() < 4 || count < 0 || uint64_t(count) > (bytes.size() - 4) / kMinStoredKeyFrameSize)
    {
        Print(PRINT_ERROR, "World-state key frames not read: the stored value (%zu bytes) cannot hold the %d key "
                           "frames it claims (at least %zu bytes each)",
              bytes.size(), int(count), kMinStoredKeyFrameSize);
        return false;
    }
    auto* view = new ValueFile(bytes);
    SB::FileHandle file(view, "");
    file.Seek(4);
    std::map<int, WorldStateKeyFrame> loaded;
    bool itemsRead = true;
    for (int32_t i = 0; i < count && !view->Short() && itemsRead; ++i)
    {
        int32_t start = 0, duration = 0;
        WorldStateKeyFrame keyFrame;
        SB::Read(file, start);
        itemsRead = keyFrame.state.ReadStream(file);
        SB::Read(file, duration);
        keyFrame.durationMs = duration;
        if (!view->Short() && itemsRead)
            TrackTiming::AdmitStored(loaded, "World-state", int(i), start, std::move(keyFrame));
    }
    if (view->Short() || !itemsRead || file.Tell() != bytes.size())
    {
        Print(PRINT_ERROR, "World-state key frames not read: the stored value is damaged (%d key frames claimed, "
                           "reading ended at byte %zu of %zu)",
              int(count), size_t(file.Tell()), bytes.size());
        return false;
    }
    out = std::move(loaded);
    return true;
}

void WorldStateTrack::Save()
{
    m_db.Put(m_db.FullKey(kValueKey).c_str(), Encode(m_keyFrames));
}

void WorldStateTrack::InjectDB(ProjectIO::DBAccessor db)
{
    m_db = db;
    std::string bytes;
    std::map<int, WorldStateKeyFrame> loaded;
    if (m_db.Get(m_db.FullKey(kValueKey).c_str(), bytes))
        Decode(bytes, loaded);
    m_keyFrames = std::move(loaded);
}

// ---- States of a time ---------------------------------------------------------------------------

StateSync::WorldState WorldStateTrack::GetStateAt(int timeMs) const
{
    if (m_keyFrames.empty())
    {
        WorldState state;
        state.Init();
        return state;
    }
    const auto span = TrackTiming::Locate(m_keyFrames, timeMs);
    if (!span.blend)
        return DeepCopy(span.a->second.state);
    return BlendWorldStates(span.a->second.state, span.holdEnd, span.b->second.state, span.b->first, timeMs);
}

bool WorldStateTrack::HasRotationAt(int timeMs)
{
    return GetStateAt(timeMs).GetBlockValue<int32_t>(Block::kRotationCount) > 0;
}

std::string WorldStateTrack::BlendShaderUniforms(const std::string& a, const std::string& b, int t0, int t1, int t)
{
    Json::Value ja, jb;
    const bool hasA = ParseObject(a, ja), hasB = ParseObject(b, jb);
    if (!hasA && !hasB)
        return std::string();
    if (!hasA)
        return b;
    if (!hasB)
        return a;
    const float s = t1 != t0 ? float((double(t) - double(t0)) / (double(t1) - double(t0))) : 0.0f;
    const float e = 3.0f * s * s - 2.0f * s * s * s;
    Json::Value result = ja;
    for (const std::string& name : ja.getMemberNames())
    {
        std::string textA, textB;
        // What is not one to four numbers on both sides keeps the earlier key frame's value.
        if (!MemberText(ja[name], textA) || !jb.isMember(name) || !MemberText(jb[name], textB))
            continue;
        const std::vector<std::string> tokensA = Tokens(textA), tokensB = Tokens(textB);
        std::vector<float> va, vb;
        if (tokensA.empty() || tokensA.size() > 4 || tokensB.size() < tokensA.size() || !ToFloats(tokensA, va))
            continue;
        if (!ToFloats(std::vector<std::string>(tokensB.begin(), tokensB.begin() + long(tokensA.size())), vb))
            continue;
        std::ostringstream out;
        for (size_t i = 0; i < va.size(); ++i)
            out << (i ? " " : "") << ((1.0f - e) * va[i] + e * vb[i]);
        result[name] = out.str();
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, result);
}

StateSync::WorldState WorldStateTrack::BlendWorldStates(const StateSync::WorldState& a, int t0,
                                                        const StateSync::WorldState& b, int t1, int t)
{
    // In double: the times of damaged key frames may lie far apart in the int range.
    const float s = t1 != t0 ? float((double(t) - double(t0)) / (double(t1) - double(t0))) : 0.0f;
    const float e = 3.0f * s * s - 2.0f * s * s * s;
    WorldState result;
    result.Init();

    // The viewer's head: no scale.
    result.SetBlockValue(Block::kHeadTransform, Compose(BlendPoses(HeadOf(a), HeadOf(b), e), false));

    // The project, with B's spin.
    glm::mat4 spin(1.0f);
    const int turns = b.GetBlockValue<int32_t>(Block::kRotationCount);
    const glm::vec3 axis = b.GetBlockValue<glm::vec3>(Block::kRotationDirection);
    const glm::vec3 pivot = b.GetBlockValue<glm::vec3>(Block::kRotationPoint);
    if (turns > 0 && IsFinite(axis) && glm::length(axis) > 0.0f && IsFinite(pivot))
    {
        const float angle = float(turns) * (6.0f * kPi * s * s - 4.0f * kPi * s * s * s);
        spin = glm::translate(glm::mat4(1.0f), pivot) * glm::rotate(glm::mat4(1.0f), angle, glm::normalize(axis)) *
               glm::translate(glm::mat4(1.0f), -pivot);
    }
    const auto blendMatrix = [&](size_t offset) {
        return Compose(BlendPoses(a.GetBlockValue<glm::mat4>(offset), b.GetBlockValue<glm::mat4>(offset), e), true);
    };
    result.SetBlockValue(Block::kProjectTransformation, blendMatrix(Block::kProjectTransformation) * spin);

    const WorldState& rotationSource = t == t0 ? a : b;
    result.SetBlockValue(Block::kRotationCount, rotationSource.GetBlockValue<int32_t>(Block::kRotationCount));
    result.SetBlockValue(Block::kRotationDirection, rotationSource.GetBlockValue<glm::vec3>(Block::kRotationDirection));
    result.SetBlockValue(Block::kRotationPoint, rotationSource.GetBlockValue<glm::vec3>(Block::kRotationPoint));

    for (size_t offset : {Block::kAttachedProjectTransformation, Block::kMeshTransformation,
                          Block::kAttachedMeshTransformation})
        result.SetBlockValue(offset, blendMatrix(offset));

    for (size_t i = 0; i < size_t(WorldState::kSharedCutplanes); ++i)
    {
        const size_t offset = Block::kCutplanes + i * sizeof(glm::vec4);
        result.SetBlockValue(offset,
                             BlendPlane(a.GetBlockValue<glm::vec4>(offset), b.GetBlockValue<glm::vec4>(offset), e));
    }

    const glm::vec3 aMin = a.GetBlockValue<glm::vec3>(Block::kROI), aMax = a.GetBlockValue<glm::vec3>(Block::kROI + 12);
    const glm::vec3 bMin = b.GetBlockValue<glm::vec3>(Block::kROI), bMax = b.GetBlockValue<glm::vec3>(Block::kROI + 12);
    const bool aZero = aMin == glm::vec3(0.0f) && aMax == glm::vec3(0.0f);
    const bool bZero = bMin == glm::vec3(0.0f) && bMax == glm::vec3(0.0f);
    result.SetBlockValue(Block::kROI, aZero || bZero ? aMin : glm::mix(aMin, bMin, e));
    result.SetBlockValue(Block::kROI + 12, aZero || bZero ? aMax : glm::mix(aMax, bMax, e));

    for (size_t offset : {Block::kShaderVariant, Block::kShaderRenderID, Block::kColorPalette,
                          Block::kAttachedShaderVariant, Block::kAttachedShaderRenderID, Block::kAttachedColorPalette})
        result.SetBlockValue(offset, a.GetBlockValue<int32_t>(offset));
    result.SetBlockValue(Block::kColorMatrix, a.GetBlockValue<glm::ivec4>(Block::kColorMatrix));
    result.SetBlockValue(Block::kAttachedColorMatrix, a.GetBlockValue<glm::ivec4>(Block::kAttachedColorMatrix));

    result.SetBlockValue(Block::kSurfaceGlobalOpacity, (1.0f - e) * a.GetBlockValue<float>(Block::kSurfaceGlobalOpacity) +
                                                           e * b.GetBlockValue<float>(Block::kSurfaceGlobalOpacity));

    std::vector<std::pair<float, glm::vec3>> colorsA, colorsB;
    a.GetItemFile().ReadState(Item::TransferFunctionColors, colorsA);
    b.GetItemFile().ReadState(Item::TransferFunctionColors, colorsB);
    std::vector<std::pair<float, glm::vec3>> colors = colorsA.size() >= colorsB.size() ? colorsA : colorsB;
    for (size_t i = 0; i < std::min(colorsA.size(), colorsB.size()); ++i)
        colors[i] = {glm::mix(colorsA[i].first, colorsB[i].first, e), glm::mix(colorsA[i].second, colorsB[i].second, e)};
    result.m_items.WriteState(Item::TransferFunctionColors, colors);

    std::vector<std::pair<float, float>> opacityA, opacityB;
    a.GetItemFile().ReadState(Item::TransferFunctionOpacity, opacityA);
    b.GetItemFile().ReadState(Item::TransferFunctionOpacity, opacityB);
    std::vector<std::pair<float, float>> opacity = opacityA.size() >= opacityB.size() ? opacityA : opacityB;
    for (size_t i = 0; i < std::min(opacityA.size(), opacityB.size()); ++i)
        opacity[i] = {glm::mix(opacityA[i].first, opacityB[i].first, e), glm::mix(opacityA[i].second, opacityB[i].second, e)};
    result.m_items.WriteState(Item::TransferFunctionOpacity, opacity);

    BlendUniformItem(result, a, b, Item::ShaderUniforms, t0, t1, t);
    // The attached project's uniforms blend when the earlier key frame shows an attached project.
    if (!a.GetAttachedProject().empty())
        BlendUniformItem(result, a, b, Item::AttachedShaderUniforms, t0, t1, t);

    std::map<std::string, float> tagOpacities;
    a.GetItemFile().ReadState(Item::SurfaceTagOpacities, tagOpacities);
    result.m_items.WriteState(Item::SurfaceTagOpacities, tagOpacities);

    result.m_changed = true;
    return result;
}

// ---- Editing ------------------------------------------------------------------------------------

void WorldStateTrack::AddKeyFrame(int timeMs, int durationMs, bool keepCurrentHead)
{
    if (!TrackTiming::EditAllowed("adding a world-state key frame", timeMs, durationMs))
        return;
    const WorldState* current = m_core ? m_core->GetWorldState() : nullptr;
    if (!current)
    {
        Print(PRINT_ERROR, "No key frame added at %d ms: there is no world state to take it from", timeMs);
        return;
    }
    WorldState state = DeepCopy(*current);
    // The start of the last key frame starting at or before (strictly: before) the time; the
    // first key frame when there is none.
    const auto previousStart = [this](int time, bool strictly) {
        auto it = strictly ? m_keyFrames.lower_bound(time) : m_keyFrames.upper_bound(time);
        return it == m_keyFrames.begin() ? it->first : std::prev(it)->first;
    };
    if (keepCurrentHead)
        m_lastAppliedTime = -1;
    else if (!m_keyFrames.empty())
        state.SetBlockValue(Block::kHeadTransform, HeadOf(GetStateAt(previousStart(timeMs, false))));

    KeyFrameManager* manager = m_core->GetKeyFrameManager();
    if (manager && manager->GetUsePrevCamera())
    {
        if (m_keyFrames.empty())
        {
            manager->SetUsePrevCamera(false);
            return;
        }
        state.SetBlockValue(Block::kHeadTransform, HeadOf(GetStateAt(previousStart(timeMs, true))));
        manager->SetUsePrevCamera(false);
    }

    auto replaced = TrackTiming::FindReplaced(m_keyFrames, timeMs, durationMs);
    if (replaced != m_keyFrames.end())
        replaced->second.state = std::move(state);
    else
        m_keyFrames[timeMs] = WorldStateKeyFrame{std::move(state), durationMs};
    Save();
}

bool WorldStateTrack::MoveKeyFrame(int fromMs, int toMs, int durationMs)
{
    const bool moved = TrackTiming::Move(m_keyFrames, fromMs, toMs, durationMs);
    Save();
    return moved;
}

bool WorldStateTrack::DeleteAllKeyFrames()
{
    m_keyFrames.clear();
    m_lastAppliedTime = -1;
    if (!m_db.IsOpen())
        return false;
    return m_db.Delete(kValueKey);
}

void WorldStateTrack::DeleteKeyFrame(int timeMs)
{
    const int start = GetKeyFrameTime(timeMs).x;
    if (start != -1)
        m_keyFrames.erase(start);
    m_lastAppliedTime = -1;
    Save();
}

// ---- Time ---------------------------------------------------------------------------------------

void WorldStateTrack::Update(int timeMs)
{
    const bool changed = timeMs != m_lastAppliedTime;
    if (changed)
    {
        m_indicators.clear();
        for (const auto& entry : m_keyFrames)
            m_indicators.push_back(PoseOf(HeadOf(entry.second.state)));
        if (!m_keyFrames.empty())
            m_currentPose = PoseOf(HeadOf(GetStateAt(timeMs)));
    }
    int n = 0;
    for (const auto& [position, rotation] : m_indicators)
        DrawCameraIndicator(m_core, position, rotation, glm::ivec3(255), std::to_string(++n));
    if (!m_keyFrames.empty())
        DrawCameraIndicator(m_core, m_currentPose.first, m_currentPose.second, glm::ivec3(230, 0, 0), std::string());
    if (changed && !m_keyFrames.empty())
        SetTime(timeMs);
    m_lastAppliedTime = timeMs;
}

void WorldStateTrack::SetTime(int timeMs)
{
    if (m_keyFrames.empty() || !m_core)
        return;
    WorldState* world = m_core->GetWorldState();
    if (!world || !world->GetBlock())
        return;
    const WorldState state = GetStateAt(timeMs);
    // The state's bytes go into the application's own state; which projects are open stays.
    const std::string opened = world->GetOpenedProject(), attached = world->GetAttachedProject();
    std::memcpy(world->GetBlock(), state.GetBlock(), Block::kSize);
    world->m_items = WorldState::ItemFile(state.m_items);
    world->m_items.WriteState(Item::OpenedProject, opened);
    world->m_items.WriteState(Item::AttachedProject, attached);
    world->m_changed = true;

    const auto [position, rotation] = PoseOf(HeadOf(state));
    const KeyFrameManager* manager = m_core->GetKeyFrameManager();
    if (manager && manager->GetIsCapturing() && IsFinite(position))
    {
        SB::Camera* camera = m_core->GetCamera();
        const glm::vec3 d = rotation * glm::vec3(0.0f, 0.0f, -1.0f);
        if (camera && IsFinite(d) && glm::length(d) > 0.0f)
        {
            camera->SetDirection(d);
            camera->SetPosition(position);
            const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
            const glm::vec3 direction = camera->GetDirection();
            // Straight up or down has no heading: the world keeps its rotation.
            if ((mode == "Stereo for PC" || mode == "Stereo for Phone") && (direction.x != 0.0f || direction.y != 0.0f))
                if (SB::VRWorldTransform* vrWorld = m_core->GetVRWorldTransform())
                    vrWorld->SetRotation(std::atan2(direction.y, direction.x) - kPi / 2.0f);
        }
    }
    if (VoxelProject* project = m_core->GetCurrentProject(); project && IsFinite(position))
    {
        project->GetOctree()->SetEyePosition(position);
        if (CutPlaneManager* cutPlanes = project->GetCutPlaneManager())
            cutPlanes->SetDisplayFlags({true, true});
    }
}

int WorldStateTrack::GetEndTime()
{
    return TrackTiming::EndTime(m_keyFrames);
}

glm::ivec2 WorldStateTrack::GetKeyFrameTime(int timeMs)
{
    const auto it = TrackTiming::Find(m_keyFrames, timeMs);
    return it == m_keyFrames.end() ? glm::ivec2(-1, -1) : glm::ivec2(it->first, it->second.durationMs);
}

std::map<int, int> WorldStateTrack::GetKeyFrameTimes()
{
    std::map<int, int> times;
    for (const auto& [start, keyFrame] : m_keyFrames)
        times[start] = keyFrame.durationMs;
    return times;
}
