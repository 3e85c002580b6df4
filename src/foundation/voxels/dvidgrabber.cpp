/*
 * Carries a requested plane from a DVID server to the screen in stages. InjectDB makes the client,
 * SetSlicePlane queues a task that fills a byte buffer on the worker thread, and the task's
 * completion, run from Update, calls Apply to upload the image and its corners for OnNonUIRender.
 * m_plane changes only in Apply, so it describes the image last delivered and not the one last
 * asked for. GL calls stay out of the worker's part of the task.
 */
#include "foundation/voxels/dvidgrabber.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "foundation/voxels/lowtis/sliceservice.h"
#include "logging.h"
#include "projectfileio/dbaccessor.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbscene/sbmesh.h"
#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexture.h"

std::shared_ptr<DVIDGrabber> DVIDGrabber::Create()
{
    // The constructor is private, so std::make_shared cannot reach it. m_self can be set only once
    // a shared_ptr owns the object, and it is weak so that the grabber does not keep itself alive.
    std::shared_ptr<DVIDGrabber> grabber(new DVIDGrabber());
    grabber->m_self = grabber;
    return grabber;
}

DVIDGrabber::DVIDGrabber() : m_mesh(std::make_unique<SB::Mesh>())
{
    m_taskManager.SetThreadCount(1);
    // The program and the texture are GL objects: without a context the grabber fetches and
    // keeps planes but draws nothing.
    if (!SB::GLFunctionsLoaded())
        return;
    m_shader = SB::ShaderManager::Instance()->GetShader("DvidSlice.fs", "DvidSlice.vs", "GeometryPlane.gs");
    m_texture = SB::Texture::Create();
    m_texture->Bind(0);
    // Only level 0 is ever uploaded. The default minifying filter expects mipmaps and would leave
    // the texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const uint8_t zeros[16] = {};
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 4, 4, 0, GL_RED, GL_UNSIGNED_BYTE, zeros);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    m_texture->Unbind();
}

DVIDGrabber::~DVIDGrabber()
{
    // A running fetch ends first; queued ones are dropped with the queue.
    m_taskManager.StopWorkers();
}

size_t DVIDGrabber::FetchBufferSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    // Widening before the product keeps large planes from overflowing int. A 3 x 3 plane has 9
    // pixels and gets (9 + 3) / 4 * 4 = 12 bytes.
    const size_t pixels = size_t(width) * size_t(height);
    return (pixels + 3) / 4 * 4;
}

void DVIDGrabber::InjectDB(std::shared_ptr<ProjectIO::DBAccessor> accessor)
{
    // The configuration follows the project file now open.
    m_dbAccessor = std::move(accessor);
    m_configured = false;
    // Without a client SetSlicePlane ignores requests. A fetch already queued holds its own
    // reference, so the old client lives until that task is gone.
    m_sliceService.reset();
    if (!m_dbAccessor)
        return;
    const std::string server = m_dbAccessor->GetString("dvid_server", "");
    const std::string uuid = m_dbAccessor->GetString("dvid_uuid", "");
    const std::string dataName = m_dbAccessor->GetString("dvid_datatypename", "");

    lowtis::SliceServiceConfig config;
    config.tileExpirySeconds = 0;
    config.cacheSizeMB = 1000;
    config.secondCacheSizeMB = 1000;
    config.firstFlag = false;
    config.userName = "anonymous";
    // One byte per pixel is what FetchBufferSize counts with and what Apply uploads as GL_RED; the
    // three must change together.
    config.bytesPerPixel = 1;
    config.firstInteger = 0;
    config.secondInteger = 0;
    config.secondFlag = false;
    config.dvidServer = server;
    config.uuid = uuid;
    config.dataName = dataName;
    config.finalFlag = true;
    if (server.empty() && uuid.empty() && dataName.empty())
        return;
    m_configured = true;
    m_sliceService = std::make_shared<lowtis::SliceService>(config);
}

void DVIDGrabber::Update(float /*dt*/) { m_taskManager.Update(); }

void DVIDGrabber::SetSlicePlane(const SlicePlane& plane)
{
    // Width 0 is the quiet case: MoveSlice before the first applied plane passes the all-zero
    // m_plane and ends here without an error message.
    if (plane.width == 0 || !m_sliceService)
        return;
    if (plane.width < 0 || plane.height <= 0)
    {
        Print(PRINT_ERROR, "DVID: a plane of %d x %d pixels is not one to fetch.", plane.width, plane.height);
        return;
    }
    // The fetch holds the client it reads through; its completion holds the grabber weakly, so
    // that the grabber is never destroyed by (and joined from) its own worker thread.
    std::shared_ptr<lowtis::SliceService> service = m_sliceService;
    std::weak_ptr<DVIDGrabber> self = m_self;
    Task* task = new Task([service, self, plane](std::function<void()>& callback) {
        // Shared ownership lets the completion keep the pixels after the task body has returned,
        // and keeps the lambda copyable, as std::function requires.
        auto buffer = std::make_shared<std::vector<uint8_t>>(FetchBufferSize(plane.width, plane.height));
        if (buffer->empty())
            return;
        // The casts cut towards zero for the request only; the plane keeps its fractions. From 10
        // with a normal component of 0.6, two applied single steps reach 10.6 and 11.2, requested
        // as 10 and 11.
        const std::vector<int> center = {int(plane.center[0]), int(plane.center[1]), int(plane.center[2])};
        const std::vector<double> dim1 = {plane.dim1[0], plane.dim1[1], plane.dim1[2]};
        const std::vector<double> dim2 = {plane.dim2[0], plane.dim2[1], plane.dim2[2]};
        service->RetrievePlane(plane.width, plane.height, center, dim1, dim2, buffer->data(), 0, false);
        callback = [self, plane, buffer]() {
            if (std::shared_ptr<DVIDGrabber> grabber = self.lock())
                grabber->Apply(plane, buffer->data());
        };
    });
    // Clearing has to come before adding, or the new request would be dropped with the old ones.
    m_taskManager.ClearTasks();
    m_taskManager.AddTask(task);
}

void DVIDGrabber::MoveSlice(int steps)
{
    // Works on a copy, since m_plane must keep describing the shown image until the new one
    // arrives. Two calls before that both start from the same plane.
    SlicePlane plane = m_plane;
    for (int a = 0; a < 3; ++a)
        plane.center[a] += float(steps) * plane.normal[a];
    SetSlicePlane(plane);
}

glm::vec3 DVIDGrabber::GetSliceNormal() const { return glm::vec3(m_plane.normal[0], m_plane.normal[1], m_plane.normal[2]); }

void DVIDGrabber::Apply(const SlicePlane& plane, const uint8_t* buffer)
{
    // Stored ahead of the GL check, so that MoveSlice and GetPlane also work without a context.
    m_plane = plane;
    if (!SB::GLFunctionsLoaded() || !m_texture)
        return;
    const float w = float(plane.width), h = float(plane.height);
    float corners[9];
    for (int a = 0; a < 3; ++a)
    {
        // The centre moved back by half the image along both axes. A 200 x 100 plane at (100, 100,
        // 50) with dim1 along x and dim2 along y has its origin at (0, 50, 50) and its other
        // corners at (200, 50, 50) and (0, 150, 50).
        const float origin = plane.center[a] - w / 2.0f * plane.dim1[a] - h / 2.0f * plane.dim2[a];
        corners[a] = origin;
        corners[3 + a] = origin + w * plane.dim1[a];
        corners[6 + a] = origin + h * plane.dim2[a];
    }
    const uint16_t indices[3] = {0, 1, 2};
    m_mesh = std::make_unique<SB::Mesh>();
    m_mesh->SetVertexData(corners, 3, 12);
    m_mesh->SetAttributeOffset(SB::Mesh::POSITION, 0);
    m_mesh->SetIndices(indices, 3);
    m_mesh->Upload(true, false);

    m_texture->Bind(0);
    // Rows of the grey image are packed: a width that is not a multiple of 4 must not be read
    // with the default row alignment.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, plane.width, plane.height, 0, GL_RED, GL_UNSIGNED_BYTE, buffer);
    // Unpack alignment is context-wide state, so the default is put back for other uploads.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    m_texture->Unbind();
}

void DVIDGrabber::OnNonUIRender(SB::Camera* camera, VoxelProject* project)
{
    // The width stays 0 until a fetch is applied, so the 4 x 4 placeholder texture is never drawn.
    if (!m_enabled || m_plane.width <= 0 || !camera || !m_shader || !m_shader->IsUsable() || !m_texture)
        return;
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    SB::UseProgram(m_shader->GetProgramID());
    glm::mat4 transform(1.0f);
    if (project && project->GetTransformation())
        transform = project->GetTransformation()->GetTransform();
    // Matrices apply from right to left: the project's transform first, then the camera's view.
    const glm::mat4 worldView = camera->GetViewMatrix() * transform;
    const glm::mat4 projection = camera->GetProjectionMatrix();
    if (m_shader->u_WV.location != -1)
        glUniformMatrix4fv(m_shader->u_WV.location, 1, GL_FALSE, glm::value_ptr(worldView));
    if (m_shader->u_P.location != -1)
        glUniformMatrix4fv(m_shader->u_P.location, 1, GL_FALSE, glm::value_ptr(projection));
    // The plane's geometry stage completes the parallelogram from the three corners and places
    // it with u_WVP.
    if (m_shader->u_WVP.location != -1)
        glUniformMatrix4fv(m_shader->u_WVP.location, 1, GL_FALSE, glm::value_ptr(projection * worldView));
    if (m_shader->u_texture.location != -1)
        glUniform1i(m_shader->u_texture.location, 0);
    if (m_shader->u_textureTransform.location != -1)
        glUniform4f(m_shader->u_textureTransform.location, float(m_plane.width), float(m_plane.height),
                    float(m_plane.width / 2), float(m_plane.height / 2));
    m_texture->Bind(0);
    m_mesh->Draw(*m_shader);
    m_texture->Unbind();
}
