/*
 * Builds a flat list of proxy copies from node trees and plays it back for one camera. AddNode
 * stamps each copy with its node's world matrix, so a draw needs nothing more from the nodes. Draw
 * and DrawWithShader send the time that UpdateTime has accumulated, so UpdateTime has to run first
 * for the animation to advance.
 */
#include "sbframework/sbscene/sbrenderqueue.h"

#include "sbframework/sbcamera.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "sbframework/sbtime.h"

namespace
{
double NowSeconds() { return static_cast<double>(SB::GetTimeMilliseconds()) * 0.001; }
} // namespace

SB::RenderQueue::RenderQueue() : m_lastTime(NowSeconds()) {}

SB::RenderQueue::~RenderQueue()
{
    m_queue.clear();
    skyboxTexture.reset();
    if (skyboxVertexBuffer != 0 && SB::GLFunctionsLoaded())
        glDeleteBuffers(1, &skyboxVertexBuffer);
    skyboxVertexBuffer = 0;
}

void SB::RenderQueue::UpdateTime()
{
    const double now = NowSeconds();
    // The difference is taken in double and only the small step is narrowed; a float could not
    // resolve milliseconds in a large clock reading.
    m_elapsedTime += static_cast<float>(now - m_lastTime);
    m_lastTime = now;
}

SB::RenderQueue& SB::RenderQueue::AddNode(SceneNode& node)
{
    const glm::mat4 world = *node.GetWorldMatrix();
    const size_t instances = node.m_localMatrices.size();
    for (const RenderProxy& proxy : node.m_proxies)
    {
        m_queue.push_back(proxy);
        // This reference holds only until the next push_back, which may move the list.
        RenderProxy& copy = m_queue.back();
        copy.SetWorldMatrix(world);
        if (instances > 1)
            for (size_t i = 0; i < instances; ++i)
                copy.SetWorldMatrixAt(world, static_cast<int>(i));
    }
    for (int i = 0; i < node.GetChildCount(); ++i)
    {
        SceneNode* child = node.GetChild(i);
        if (child->m_visible)
            AddNode(*child);
    }
    return *this;
}

namespace
{
glm::vec3 EyePosition(const SB::Camera& camera)
{
    // The viewer sits at the origin of view space, so the inverse view matrix carries that point
    // to the eye's world position.
    return glm::vec3(camera.GetInverseViewMatrix() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
}
} // namespace

void SB::RenderQueue::Draw(const Camera& camera)
{
    const glm::mat4 viewProjection = camera.GetProjectionMatrix() * camera.GetViewMatrix();
    const glm::vec3 eye = EyePosition(camera);
    for (RenderProxy& proxy : m_queue)
    {
        proxy.SetTime(m_elapsedTime);
        proxy.DrawInstanced(viewProjection, eye);
    }
    Clear();
}

void SB::RenderQueue::DrawWithShader(const Camera& camera, const Shader& shader, bool clear)
{
    const glm::mat4 viewProjection = camera.GetProjectionMatrix() * camera.GetViewMatrix();
    const glm::vec3 eye = EyePosition(camera);
    for (RenderProxy& proxy : m_queue)
    {
        proxy.SetTime(m_elapsedTime);
        proxy.DrawWithShader(shader, viewProjection, eye);
    }
    // Kept copies let a further pass draw the same list again.
    if (clear)
        Clear();
}
