// The sky of SB::RenderQueue: the cube around the viewer, its program and texture, and the
// green-screen clear.
#include "sbframework/sbscene/sbrenderqueue.h"

#include <cstdio>

#include "configsettings/configmanager.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
// Two triangles per face, faces in the order +X, -X, +Y, -Y, +Z, -Z; every triangle faces the
// inside of the cube.
const float kCubeVertices[36 * 3] = {
    1,  -1, -1, 1,  -1, 1,  1,  1,  1,  1,  1,  1,  1,  1,  -1, 1,  -1, -1, // +X
    -1, -1, 1,  -1, -1, -1, -1, 1,  -1, -1, 1,  -1, -1, 1,  1,  -1, -1, 1,  // -X
    -1, 1,  -1, 1,  1,  -1, 1,  1,  1,  1,  1,  1,  -1, 1,  1,  -1, 1,  -1, // +Y
    -1, -1, -1, -1, -1, 1,  1,  -1, -1, 1,  -1, -1, -1, -1, 1,  1,  -1, 1,  // -Y
    -1, -1, 1,  -1, 1,  1,  1,  1,  1,  1,  1,  1,  1,  -1, 1,  -1, -1, 1,  // +Z
    -1, 1,  -1, -1, -1, -1, 1,  -1, -1, 1,  -1, -1, 1,  1,  -1, -1, 1,  -1, // -Z
};
static_assert(sizeof(kCubeVertices) == 432);

// The sky moves with the viewer at this fraction of the viewer's motion.
constexpr float kSkyboxParallax = 0.025f;
constexpr int kNoSky = -1;
constexpr int kGreenScreen = -2;
} // namespace

glm::mat4 SB::RenderQueue::SkyboxViewMatrix(const glm::mat4& view)
{
    glm::mat4 sky = view;
    sky[3] = glm::vec4(glm::vec3(view[3]) * kSkyboxParallax, 1.0f);
    return sky;
}

void SB::RenderQueue::InitSkybox(bool createResources, int id)
{
    if (createResources)
    {
        skyboxShader = ShaderManager::Instance()->GetShader("skybox.fs", "skybox.vs", "");
        if (skyboxVertexBuffer == 0)
            glGenBuffers(1, &skyboxVertexBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, skyboxVertexBuffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof(kCubeVertices), kCubeVertices, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    skyboxId = id;
    if (id >= 0)
    {
        char name[32];
        std::snprintf(name, sizeof name, "skybox_%d.pvr", id);
        std::shared_ptr<Texture> texture = TextureManager::GetInstance()->GetTexture(name, true);
        skyboxTexture = std::move(texture);
    }
}

void SB::RenderQueue::DrawSkybox(const Camera& camera, int id)
{
    if (id != skyboxId)
        InitSkybox(false, id);

    if (skyboxId == kGreenScreen)
    {
        const uint32_t argb = static_cast<uint32_t>(ConfigManager::GetIntVariable("greenScreenColorARGB"));
        const float scale = 1.0f / 255.0f;
        glDisable(GL_FRAMEBUFFER_SRGB);
        glClearColor(static_cast<float>((argb >> 16) & 0xFF) * scale, static_cast<float>((argb >> 8) & 0xFF) * scale,
                     static_cast<float>(argb & 0xFF) * scale, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_FRAMEBUFFER_SRGB);
        return;
    }
    if (skyboxId == kNoSky || skyboxId < 0)
        return;
    // Not set up yet (or the program failed to build): there is nothing to draw with.
    if (!skyboxShader || skyboxShader->GetProgramID() == 0 || skyboxVertexBuffer == 0)
        return;

    glBindBuffer(GL_ARRAY_BUFFER, skyboxVertexBuffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);

    const glm::mat4 viewProjection = camera.GetProjectionMatrix() * SkyboxViewMatrix(camera.GetViewMatrix());
    glDepthMask(GL_FALSE);
    UseProgram(skyboxShader->GetProgramID());
    // The program samples unit 0 (its sampler is never set), so the cube map goes there. A sky
    // file that is missing or not a cube map leaves the sky black rather than binding a
    // texture of another kind.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, skyboxTexture && skyboxTexture->m_cube ? skyboxTexture->m_id : 0);
    const Shader::Uniform vp = skyboxShader->GetUniform("u_VP");
    if (vp.location != -1)
        glUniformMatrix4fv(vp.location, 1, GL_FALSE, &viewProjection[0][0]);
    const Shader::Uniform brightness = skyboxShader->GetUniform("u_brightness");
    if (brightness.location != -1)
    {
        const float value = ConfigManager::GetFloatVariable("skyboxBrightness");
        glUniform1fv(brightness.location, 1, &value);
    }
    glDrawArrays(GL_TRIANGLES, 0, 36);
    glDepthMask(GL_TRUE);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}
