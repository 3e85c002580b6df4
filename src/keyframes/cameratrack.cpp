/*
 * Keeps camera key frames in a map ordered by start time, edits and stores them, and plays them
 * back. Each edit changes the map first and then rewrites the whole stored value through Save,
 * which does nothing until InjectDB has supplied a store. Playback goes through Evaluate, which
 * turns a time into a pose; SetTime applies that pose to the scene and Update draws it as markers.
 * The rules on times, such as which frame a time belongs to, are left to TrackTiming.
 */
#include "keyframes/cameratrack.h"

#include <cmath>

#include "core.h"
#include "foundation/voxels/octreedriver.h"
#include "logging.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfilesystem/sbserialisation.h"
#include "sbframework/sbvrworldtransform.h"
#include "screensaver/screensaver.h"
#include "vrselector/vrselector.h"

namespace
{
constexpr const char* kValueKey = "cameraValueTrack";
// An older key of the same track, removed when a store is injected.
constexpr const char* kLegacyKey = "cameraTrack";

// Writes eight floats, 32 bytes. ReadPose must list the same fields in the same order, and a
// change here also changes kStoredKeyFrameSize: 4 + 32 + 32 + 4 = 72.
void WritePose(SB::FileHandle& file, const KeyFramePose& pose)
{
    for (float v : {pose.position.x, pose.position.y, pose.position.z, pose.rotation.x, pose.rotation.y,
                    pose.rotation.z, pose.rotation.w, pose.scale})
        SB::Write(file, v);
}

void ReadPose(const SB::FileHandle& file, KeyFramePose& pose)
{
    for (float* v : {&pose.position.x, &pose.position.y, &pose.position.z, &pose.rotation.x, &pose.rotation.y,
                     &pose.rotation.z, &pose.rotation.w, &pose.scale})
        SB::Read(file, *v);
}

KeyFramePose Interpolate(const KeyFramePose& a, const KeyFramePose& b, float s)
{
    // s = 0 gives a and s = 1 gives b; scales 1 and 3 at s = 0.25 give 0.75 + 0.75 = 1.5.
    KeyFramePose pose;
    pose.position = a.position + (b.position - a.position) * s;
    pose.rotation = KeyFrameSlerp(a.rotation, b.rotation, s);
    pose.scale = (1.0f - s) * a.scale + s * b.scale;
    return pose;
}

bool IsFinite(const glm::vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
} // namespace

CameraTrack::CameraTrack(Core* core) : m_core(core) {}

// ---- Stored value -------------------------------------------------------------------------------

std::string CameraTrack::Encode(const std::map<int, CameraKeyFrame>& keyFrames)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), "");
    SB::Write(file, int32_t(keyFrames.size()));
    for (const auto& [start, keyFrame] : keyFrames)
    {
        SB::Write(file, int32_t(start));
        WritePose(file, keyFrame.cameraPose);
        WritePose(file, keyFrame.secondPose);
        SB::Write(file, int32_t(keyFrame.durationMs));
    }
    // Without a buffer the result is an empty string, which Decode refuses as shorter than the
    // count.
    const char* data = file.GetPointerConst();
    return data ? std::string(data, file.GetSize()) : std::string();
}

bool CameraTrack::Decode(const std::string& bytes, std::map<int, CameraKeyFrame>& out)
{
    out.clear();
    if (bytes.size() < 4)
    {
        Print(PRINT_ERROR, "Camera key frames not read: the stored value has %zu bytes, fewer than its 4-byte count",
              bytes.size());
        return false;
    }
    int32_t count = 0;
    std::memcpy(&count, bytes.data(), 4);
    // A value of 148 bytes has 144 after the count, so only a count of 2 is accepted; 150 bytes
    // leave a remainder of 2 and are refused whatever the count.
    const size_t available = (bytes.size() - 4) / kStoredKeyFrameSize;
    if (count < 0 || size_t(count) != available || (bytes.size() - 4) % kStoredKeyFrameSize != 0)
    {
        Print(PRINT_ERROR, "Camera key frames not read: the stored value claims %d key frames of %zu bytes but holds "
                           "%zu bytes after its count",
              int(count), kStoredKeyFrameSize, bytes.size() - 4);
        return false;
    }
    // The const cast only satisfies the constructor, as nothing but reads follows. The bytes must
    // stay alive while the file is in use.
    SB::FileHandle file(new SB::MemoryFileNoCopy(const_cast<char*>(bytes.data()), bytes.size()), "");
    // The count has been read already, so reading starts at the first key frame.
    file.Seek(4);
    for (int32_t i = 0; i < count; ++i)
    {
        CameraKeyFrame keyFrame;
        int32_t start = 0, duration = 0;
        SB::Read(file, start);
        ReadPose(file, keyFrame.cameraPose);
        ReadPose(file, keyFrame.secondPose);
        SB::Read(file, duration);
        keyFrame.durationMs = duration;
        // The number of frames in the map can end up below count, since this call may leave a
        // frame out.
        TrackTiming::AdmitStored(out, "Camera", int(i), start, std::move(keyFrame));
    }
    return true;
}

void CameraTrack::Save()
{
    if (!m_hasStore)
        return;
    m_db.Put(m_db.FullKey(kValueKey).c_str(), Encode(m_keyFrames));
}

void CameraTrack::InjectDB(ProjectIO::DBAccessor db)
{
    m_db = db;
    m_db.Delete(kLegacyKey);
    std::string bytes;
    std::map<int, CameraKeyFrame> loaded;
    if (m_db.Get(m_db.FullKey(kValueKey).c_str(), bytes))
        Decode(bytes, loaded);
    // Key frames held before the injection are discarded, also when the store has no value or a
    // refused one. Nothing is saved here, so a refused value stays in the store until an edit
    // overwrites it or deletes it.
    m_keyFrames = std::move(loaded);
    m_hasStore = true;
}

// ---- Editing ------------------------------------------------------------------------------------

void CameraTrack::AddKeyFrame(int timeMs, int durationMs, const glm::mat4& pose)
{
    if (!TrackTiming::EditAllowed("adding a camera key frame", timeMs, durationMs))
        return;
    CameraKeyFrame value;
    // Column 3 gives the position and the upper 3 x 3 part the rotation. The matrix is expected to
    // carry no scale, because the quaternion conversion assumes a pure rotation and the stored
    // scale is fixed at 1.
    value.cameraPose.position = glm::vec3(pose[3]);
    value.cameraPose.rotation = glm::quat_cast(glm::mat3(pose));
    value.cameraPose.scale = 1.0f;
    auto replaced = TrackTiming::FindReplaced(m_keyFrames, timeMs, durationMs);
    if (replaced != m_keyFrames.end())
    {
        // A replaced key frame keeps its own start and duration; only its poses change, and the
        // second pose goes back to its default.
        replaced->second.cameraPose = value.cameraPose;
        replaced->second.secondPose = value.secondPose;
    }
    else
    {
        value.durationMs = durationMs;
        m_keyFrames[timeMs] = value;
    }
    Save();
}

bool CameraTrack::MoveKeyFrame(int fromMs, int toMs, int durationMs)
{
    const bool moved = TrackTiming::Move(m_keyFrames, fromMs, toMs, durationMs);
    Save();
    return moved;
}

bool CameraTrack::DeleteAllKeyFrames()
{
    m_keyFrames.clear();
    // Without a store the result is false although the key frames in memory are gone.
    if (!m_hasStore)
        return false;
    return m_db.Delete(kValueKey);
}

void CameraTrack::DeleteKeyFrame(int timeMs)
{
    // The given time need not be the exact start: the lookup returns the start of the frame it
    // belongs to, or -1 when there is none, and the map is erased by that start.
    const int start = GetKeyFrameTime(timeMs).x;
    if (start != -1)
        m_keyFrames.erase(start);
    Save();
}

// ---- Time ---------------------------------------------------------------------------------------

CameraTrack::CameraKeyFrame CameraTrack::Evaluate(int timeMs) const
{
    // Locate's result is dereferenced below, so the empty map has to be handled first.
    if (m_keyFrames.empty())
        return CameraKeyFrame();
    const auto span = TrackTiming::Locate(m_keyFrames, timeMs);
    // Without a blend the frame is returned whole and span.b is not used.
    if (!span.blend)
        return span.a->second;
    CameraKeyFrame result;
    result.cameraPose = Interpolate(span.a->second.cameraPose, span.b->second.cameraPose, span.s);
    result.secondPose = Interpolate(span.a->second.secondPose, span.b->second.secondPose, span.s);
    // The duration is not interpolated; it comes from the earlier frame.
    result.durationMs = span.a->second.durationMs;
    return result;
}

void CameraTrack::SetTime(int timeMs)
{
    const KeyFramePose pose = Evaluate(timeMs).cameraPose;
    const glm::vec3 p = pose.position;
    const glm::quat q = pose.rotation;
    Core* core = m_core;
    if (!core)
        return;
    const VRSelector* selector = core->GetVRSelector();
    const ScreenSaver* screenSaver = core->GetScreenSaver();
    const bool screenSaverOn = screenSaver && screenSaver->GetIsScreenSaverOn();
    // A missing selector counts as desktop. With virtual displays in use and no screen saver
    // running, the camera and world stay untouched, and only the octree's eye below follows the
    // track.
    if (!(selector && selector->ShouldUseVirtualDisplay()) || screenSaverOn)
    {
        // The quaternion applied to (0, 0, -1).
        const glm::vec3 d(-2.0f * (q.x * q.z + q.w * q.y), 2.0f * (q.w * q.x - q.y * q.z),
                          2.0f * (q.x * q.x + q.y * q.y) - 1.0f);
        // The identity quaternion gives d = (0, 0, -1), straight down, so the world keeps its
        // heading. A quarter turn about x (x = w = 0.7071) gives d = (0, 1, 0) and a heading of
        // atan2(1, 0), a quarter turn.
        SB::Camera* camera = core->GetCamera();
        SB::VRWorldTransform* world = core->GetVRWorldTransform();
        // A pose read from a damaged value may not be a rotation: no NaN reaches the camera.
        if (camera && IsFinite(d) && glm::length(d) > 0.0f)
            camera->SetDirection(d);
        // Looking straight up or down has no heading: the world keeps its rotation.
        if (world && IsFinite(d) && (d.x != 0.0f || d.y != 0.0f))
            world->SetRotation(std::atan2(d.y, d.x));
        // The screen saver moves the camera itself; otherwise the world's translation takes the
        // position. Only one of the two is written in a call.
        if (IsFinite(p))
        {
            if (screenSaverOn)
            {
                if (camera)
                    camera->SetPosition(p);
            }
            else if (world)
            {
                world->SetTranslation(p);
            }
        }
    }
    // This stands outside the display test, so the octree follows the track in the headset too.
    // Projects of other kinds have no octree to move.
    if (VoxelProject* project = BaseProject::ToVoxelProject(core->GetProject()); project && IsFinite(p))
        project->GetOctree()->SetEyePosition(p);
}

void CameraTrack::Update(int timeMs)
{
    // Markers are numbered from 1 in time order, because the map is sorted by start; the first
    // label is " 1 ". Inserting an earlier key frame therefore renumbers the later ones.
    int n = 0;
    for (const auto& entry : m_keyFrames)
    {
        const KeyFramePose pose = Evaluate(entry.first).cameraPose;
        std::string label(1, ' ');
        label.append(std::to_string(++n)).push_back(' ');
        DrawCameraIndicator(m_core, pose.position, pose.rotation, glm::ivec3(255), label);
    }
    if (!m_keyFrames.empty())
    {
        // The pose at the current time gets a red marker without a label, drawn after the white
        // ones of the key frames.
        const KeyFramePose pose = Evaluate(timeMs).cameraPose;
        DrawCameraIndicator(m_core, pose.position, pose.rotation, glm::ivec3(200, 0, 0), std::string());
    }
}

int CameraTrack::GetEndTime()
{
    return TrackTiming::EndTime(m_keyFrames);
}

glm::ivec2 CameraTrack::GetKeyFrameTime(int timeMs)
{
    const auto it = TrackTiming::Find(m_keyFrames, timeMs);
    // DeleteKeyFrame relies on -1 as the mark for no key frame at this time.
    return it == m_keyFrames.end() ? glm::ivec2(-1, -1) : glm::ivec2(it->first, it->second.durationMs);
}

std::map<int, int> CameraTrack::GetKeyFrameTimes()
{
    std::map<int, int> times;
    for (const auto& [start, keyFrame] : m_keyFrames)
        times[start] = keyFrame.durationMs;
    return times;
}
