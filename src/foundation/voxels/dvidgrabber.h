// The DVID slice source: one freely oriented plane of a grey-scale volume kept on a DVID
// server, shown inside the project linked to that volume. The project's metadata names the
// server, node and data instance; the slice tool places the plane (SetSlicePlane) or steps it
// along its normal (MoveSlice). Planes are fetched on the grabber's own worker thread (only the
// newest waiting request survives) and, in Update on the main thread, uploaded into a one-channel
// texture and a three-corner mesh that OnNonUIRender draws in the project's space.
#pragma once

#include <cstdint>
#include <memory>

#include <glm/vec3.hpp>

#include "taskmanager/taskmanager.h"

namespace SB
{
class Camera;
class Mesh;
class Shader;
class Texture;
} // namespace SB
namespace ProjectIO
{
class DBAccessor;
}
namespace lowtis
{
class SliceService;
}
class VoxelProject;

class DVIDGrabber
{
public:
    // The plane record, copied whole into the fetch tasks.
    struct SlicePlane
    {
        float center[3]; // centre, in the volume's voxel coordinates
        float normal[3]; // the direction MoveSlice steps in
        int width;       // image width in pixels; 0: no plane
        int height;      // image height in pixels
        float dim1[3];   // unit direction of the image's x axis (one pixel per voxel)
        float dim2[3];   // unit direction of the image's y axis, perpendicular to dim1
    };

    static std::shared_ptr<DVIDGrabber> Create();
    ~DVIDGrabber();
    DVIDGrabber(const DVIDGrabber&) = delete;
    DVIDGrabber& operator=(const DVIDGrabber&) = delete;

    // Configures the grabber from the project's "dvid_server", "dvid_uuid" and
    // "dvid_datatypename" of the current experiment: any of them set makes a DVID client. The
    // client does not connect before the first plane is requested.
    void InjectDB(std::shared_ptr<ProjectIO::DBAccessor> accessor);
    // Applies the fetches finished so far (main thread).
    void Update(float dt);
    // Draws the plane when enabled.
    void OnNonUIRender(SB::Camera* camera, VoxelProject* project);
    // Requests the image of a plane; ignored for width 0 or without a client.
    void SetSlicePlane(const SlicePlane& plane);
    // Requests the last applied plane moved by steps x its normal.
    void MoveSlice(int steps);
    glm::vec3 GetSliceNormal() const;
    // The plane of the image shown now (all zero before the first fetch is applied).
    const SlicePlane& GetPlane() const { return m_plane; }

    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool IsFollowing() const { return m_following; }
    void SetFollowing(bool following) { m_following = following; }
    bool IsConfigured() const { return m_configured; }
    lowtis::SliceService* GetSliceService() const { return m_sliceService.get(); }

    // Bytes of a fetch buffer: width x height grey values padded up to a multiple of 4.
    static size_t FetchBufferSize(int width, int height);

private:
    DVIDGrabber();
    void Apply(const SlicePlane& plane, const uint8_t* buffer);

    std::unique_ptr<SB::Mesh> m_mesh;
    SB::Shader* m_shader = nullptr;
    std::shared_ptr<SB::Texture> m_texture;
    SlicePlane m_plane{};
    std::shared_ptr<ProjectIO::DBAccessor> m_dbAccessor;
    std::shared_ptr<lowtis::SliceService> m_sliceService;
    std::weak_ptr<DVIDGrabber> m_self;
    bool m_enabled = false;
    bool m_following = false;
    bool m_configured = false;
    TaskManager m_taskManager;
};
