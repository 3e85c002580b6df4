// SB::RenderQueue: the per-frame list of render proxies drawn with one camera, and the sky
// behind each view.
//
// Each frame an owner hands its model trees to AddNode, which flattens them into copies of
// their proxies, each carrying its node's world matrix, and then draws the list with Draw (or
// DrawWithShader, for passes that draw the same geometry with a program of their own). A
// queue also keeps the elapsed animation time that its draws send as "u_time" (UpdateTime).
//
// The sky: the application's main queue also holds the skybox. InitSkybox(true, id) creates
// its program and cube once (GL context current); DrawSkybox(camera, id) draws it at the start
// of each view, where id selects the sky:
//   id >= 0  the cube-map texture "skybox_<id>.pvr" (through the texture manager, sRGB), drawn
//            around the viewer; the sky follows the viewer's motion at 1/40 of its speed;
//   id = -1  nothing (the view keeps its clear colour);
//   id = -2  the colour buffer is cleared to the green-screen colour of the setting
//            "greenScreenColorARGB" (0xAARRGGBB, alpha ignored), written without sRGB encoding.
// Switching to -1 or -2 keeps the last cube map, so switching back costs nothing.
//
// Threads: filled, drawn and destroyed on the thread that owns the GL context; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sbframework/sbglloader.h"
#include "sbframework/sbscene/sbrenderproxy.h"

namespace SB
{
class Camera;
class SceneNode;
class Shader;
class Texture;

class RenderQueue
{
public:
    // Empty, elapsed time 0, no sky.
    RenderQueue();
    // Releases the queued copies, the sky texture and the sky's vertex buffer.
    ~RenderQueue();
    RenderQueue(const RenderQueue&) = delete;
    RenderQueue& operator=(const RenderQueue&) = delete;

    // Adds the time since the previous call (or construction) to the elapsed time.
    void UpdateTime();
    float GetElapsedTime() const { return m_elapsedTime; }

    // Queues a copy of each of the node's proxies with the node's world matrix (as many equal
    // entries as the node has local matrices, so that instanced proxies draw the instances
    // their owner uploaded), then walks the visible children in order. The node handed in is
    // queued whatever its own visible switch says. Returns the queue, so that calls chain.
    RenderQueue& AddNode(SceneNode& node);
    // Draws every queued copy with its own material (VP = projection x view of the camera,
    // eye = the camera's position), then empties the queue.
    void Draw(const Camera& camera);
    // Draws every queued copy with the given program, which the caller has made current;
    // empties the queue only when clear is true.
    void DrawWithShader(const Camera& camera, const Shader& shader, bool clear);
    // Empties the queue.
    void Clear() { m_queue.clear(); }
    const std::vector<RenderProxy>& GetQueued() const { return m_queue; }

    // --- Sky --------------------------------------------------------------------------------

    // With createResources, gets the program "skybox.fs" / "skybox.vs" and creates the cube's
    // vertex buffer (36 vertices, 432 bytes). Always stores the id; for an id of 0 or above
    // replaces the sky texture with "skybox_<id>.pvr" (a missing file is reported by the texture
    // manager and leaves an empty cube map).
    void InitSkybox(bool createResources, int skyboxId);
    // Draws the sky for one view (see the header comment); calls InitSkybox(false, id) first
    // when the id changed. Sky images draw only once InitSkybox(true, ...) has created the
    // program and the cube. Leaves texture unit 0 active, depth writes enabled and no array
    // buffer bound.
    void DrawSkybox(const Camera& camera, int skyboxId);
    int GetSkyboxId() const { return skyboxId; }
    const std::shared_ptr<Texture>& GetSkyboxTexture() const { return skyboxTexture; }
    GLuint GetSkyboxVertexBuffer() const { return skyboxVertexBuffer; }
    // The view matrix the sky is drawn with: the camera's view with its translation scaled by
    // 1/40 (0.025).
    static glm::mat4 SkyboxViewMatrix(const glm::mat4& view);

private:
    std::vector<RenderProxy> m_queue;
    float m_elapsedTime = 0.0f;
    double m_lastTime = 0.0;
    Shader* skyboxShader = nullptr;
    std::shared_ptr<Texture> skyboxTexture;
    GLuint skyboxVertexBuffer = 0;
    int32_t skyboxId = -1;
};
} // namespace SB
