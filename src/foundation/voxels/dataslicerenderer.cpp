/*
 * Collects textured slice vertices on the CPU and draws them in groups of three, one draw call a
 * group. AddSlice only appends a vertex; CommitSlices then ties every vertex added since the last
 * commit to the texture current at that moment, and Render draws nothing that has not been
 * committed. The texture must therefore be set before the commit, and a change of texture needs a
 * commit first. Render takes its colour settings from the project's current render scheme, and the
 * collected slices stay until Reset.
 */
#include "foundation/voxels/dataslicerenderer.h"

#include <cstddef>

#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbrenderstats.h"
#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexture.h"

namespace
{
// Callers take a negative location to mean that the shader lacks the uniform, and skip the upload.
GLint Uniform(const SB::Shader& shader, const char* name)
{
    return shader.GetUniform(name).location;
}
} // namespace

void DataSliceRenderer::LoadShaders()
{
    m_shader = SB::ShaderManager::Instance()->GetShader("Slice.fs", "GlowGeometry.vs", "GeometryPlane.gs");
}

void DataSliceRenderer::AddSlice(const glm::vec3& position, float size, const glm::ivec4& color)
{
    SliceVertex v;
    v.x = position.x;
    v.y = position.y;
    v.z = position.z;
    v.size = size;
    // Keeps the low 8 bits of each component, so values wrap instead of clamping: 256 becomes 0
    // and -1 becomes 255.
    for (int i = 0; i < 4; ++i)
        v.color[i] = uint8_t(color[i] & 0xFF);
    m_vertices.push_back(v);
}

void DataSliceRenderer::CommitSlices()
{
    // With 3 vertices committed and 3 more added, this appends entries for vertices 3, 4 and 5
    // only; the earlier ones keep their texture. A second call with nothing new adds nothing.
    for (int i = m_committedCount; i < int(m_vertices.size()); ++i)
        m_vertexTextures.push_back({i, m_currentTexture});
    m_committedCount = int(m_vertices.size());
}

// The three are cleared together: the entries index into m_vertices, and a count left at its old
// value would make CommitSlices pass over the first new vertices.
void DataSliceRenderer::Reset()
{
    m_vertices.clear();
    m_vertexTextures.clear();
    m_committedCount = 0;
}

void DataSliceRenderer::Render(SB::Camera& camera, const glm::mat4& model, VoxelProject* project)
{
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Depth is written while blending, and groups are drawn unsorted in commit order, so that
    // order affects the picture where slices overlap.
    glDepthMask(GL_TRUE);
    // With no buffers bound, the attribute and index pointers below are read as addresses in
    // client memory.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDisable(GL_CULL_FACE);
    const glm::mat4 wv = camera.GetViewMatrix() * model;
    // Leftover entries that do not fill a group of three are not drawn: 7 entries give 2 groups.
    const size_t triangles = m_vertexTextures.size() / 3;
    if (triangles > 0 && m_shader && m_shader->IsUsable())
    {
        const SB::Shader& s = *m_shader;
        SB::UseProgram(s.GetProgramID());
        if (const GLint l = Uniform(s, "u_WV"); l >= 0)
            glUniformMatrix4fv(l, 1, GL_FALSE, &wv[0][0]);
        if (const GLint l = Uniform(s, "u_P"); l >= 0)
            glUniformMatrix4fv(l, 1, GL_FALSE, &camera.GetProjectionMatrix()[0][0]);
        // The plane stage places its corners with the product of both.
        if (const GLint l = Uniform(s, "u_WVP"); l >= 0)
        {
            const glm::mat4 wvp = camera.GetProjectionMatrix() * wv;
            glUniformMatrix4fv(l, 1, GL_FALSE, &wvp[0][0]);
        }
        if (Uniform(s, "u_texture") >= 0)
        {
            auto setInt = [&](const char* name, int value) {
                if (const GLint l = Uniform(s, name); l >= 0)
                    glUniform1i(l, value);
            };
            auto setMatrix = [&](const glm::mat4& m) {
                if (const GLint l = Uniform(s, "u_colorMatrix"); l >= 0)
                    glUniformMatrix4fv(l, 1, GL_FALSE, &m[0][0]);
            };
            // Uniform values persist in the program between calls, so the defaults are written
            // first; otherwise a mode set for an earlier scheme would remain.
            setInt("u_texture", 0);
            setInt("u_colormap", 5);
            setInt("u_mapMode", 0);
            setInt("u_gradMode", 0);
            setInt("u_rgbaMode", 0);
            setMatrix(glm::mat4(1.0f));
            RenderSchemes* schemes = project ? project->GetRenderSchemes() : nullptr;
            RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
            if (render)
            {
                // COLORMAP takes precedence over ZMAP, and the octree's colour matrix replaces the
                // identity only when both are off.
                if (render->IsOptionEnabled("COLORMAP"))
                    setInt("u_mapMode", 1);
                else if (render->IsOptionEnabled("ZMAP"))
                    setInt("u_mapMode", 2);
                else if (project->GetOctree())
                    setMatrix(project->GetOctree()->GetColorMatrix());
                if (render->IsOptionEnabled("GRAD"))
                    setInt("u_gradMode", 1);
                if (render->IsOptionEnabled("COLORRGB"))
                {
                    setInt("u_rgbaMode", 1);
                    // Components the render lacks are sent as 1 (full intensity).
                    glm::vec4 rgba(1.0f);
                    if (auto* intensity = render->FindVec3Parameter("Intensity"))
                        rgba = glm::vec4(intensity->GetValue(), rgba.w);
                    for (auto& p : render->GetFloatVect())
                        if (p.uniform == "u_intensity_alpha")
                        {
                            rgba.w = p.GetValue();
                            break;
                        }
                    if (const GLint l = Uniform(s, "u_intensity_rgba"); l >= 0)
                        glUniform4fv(l, 1, &rgba[0]);
                }
                if (auto* intensity = render->FindFloatParameter("Intensity"))
                    if (const GLint l = Uniform(s, "u_intensity"); l >= 0)
                    {
                        const float value = intensity->GetValue();
                        glUniform1fv(l, 1, &value);
                    }
            }
        }
        const GLuint program = s.GetProgramID();
        const GLint pos = glGetAttribLocation(program, "a_pos");
        const GLint weight = glGetAttribLocation(program, "a_weight");
        const GLint color = glGetAttribLocation(program, "a_color");
        const auto* base = reinterpret_cast<const uint8_t*>(m_vertices.data());
        if (pos >= 0)
        {
            glEnableVertexAttribArray(GLuint(pos));
            glVertexAttribPointer(GLuint(pos), 3, GL_FLOAT, GL_FALSE, sizeof(SliceVertex), base);
        }
        if (weight >= 0)
        {
            glEnableVertexAttribArray(GLuint(weight));
            glVertexAttribPointer(GLuint(weight), 1, GL_FLOAT, GL_FALSE, sizeof(SliceVertex),
                                  base + offsetof(SliceVertex, size));
        }
        if (color >= 0)
        {
            glEnableVertexAttribArray(GLuint(color));
            // Not normalised, so the shader receives each component as 0 to 255, not 0 to 1.
            glVertexAttribPointer(GLuint(color), 4, GL_UNSIGNED_BYTE, GL_FALSE, sizeof(SliceVertex),
                                  base + offsetof(SliceVertex, color));
        }
        for (size_t t = 0; t < triangles; ++t)
        {
            // The first entry's texture serves the whole group, so the three vertices should be
            // committed under the same texture.
            const SliceTexture& first = m_vertexTextures[3 * t];
            if (first.texture)
                first.texture->Bind(0);
            const GLuint indices[3] = {GLuint(m_vertexTextures[3 * t].vertex), GLuint(m_vertexTextures[3 * t + 1].vertex),
                                       GLuint(m_vertexTextures[3 * t + 2].vertex)};
            glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, indices);
            SB::RenderStats::GetInstance().AddDrawCall();
            SB::RenderStats::GetInstance().AddPrimitives(2);
        }
        // Arrays left enabled would keep pointing into m_vertices, whose storage may move or be
        // freed before another draw.
        for (GLint a : {pos, weight, color})
            if (a >= 0)
                glDisableVertexAttribArray(GLuint(a));
    }
    // Culling is on after every call, whatever it was before; the blend, depth and sRGB settings
    // also stay as set above.
    glEnable(GL_CULL_FACE);
}
