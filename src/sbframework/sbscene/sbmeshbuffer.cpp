/*
 * Wraps the GL calls that create, fill, bind and draw the buffers of one drawable. Create makes
 * the names, Upload fills the vertex and index buffers and records counts and index type, and the
 * draws use those with whatever buffers the caller has bound. The instance uploads attach their
 * buffers to textures on fixed units, so CreateInstanceTextures has to run before them. The class
 * frees nothing when destroyed: its owner calls Release while GL is still usable.
 */
#include "sbframework/sbscene/sbmeshbuffer.h"

#include "sbframework/sbrenderstats.h"

int SB::MeshBuffer::IndexBytes() const
{
    // 0 stands for no index type yet, the state before the first Upload, and makes both draws
    // return early.
    return m_indexType == GL_UNSIGNED_SHORT ? 2 : m_indexType == GL_UNSIGNED_INT ? 4 : 0;
}

void SB::MeshBuffer::ReleaseBuffers()
{
    // The four names are generated together, so the vertex buffer stands for all of them. Zeroing
    // them below turns a repeated release into a no-op.
    if (!SB::GLFunctionsLoaded() || m_vertexBuffer == 0)
        return;
    GLuint geometry[2] = {m_vertexBuffer, m_indexBuffer};
    GLuint instances[2] = {m_colorBuffer, m_matrixBuffer};
    glDeleteBuffers(2, geometry);
    glDeleteBuffers(2, instances);
    m_vertexBuffer = m_indexBuffer = m_colorBuffer = m_matrixBuffer = 0;
}

void SB::MeshBuffer::Create()
{
    ReleaseBuffers();
    GLuint geometry[2] = {};
    GLuint instances[2] = {};
    glGenBuffers(2, geometry);
    glGenBuffers(2, instances);
    m_vertexBuffer = geometry[0];
    m_indexBuffer = geometry[1];
    m_colorBuffer = instances[0];
    m_matrixBuffer = instances[1];
}

void SB::MeshBuffer::CreateInstanceTextures()
{
    if (m_colorTexture != 0)
    {
        GLuint textures[2] = {m_colorTexture, m_matrixTexture};
        glDeleteTextures(2, textures);
    }
    GLuint textures[2] = {};
    glGenTextures(2, textures);
    m_colorTexture = textures[0];
    m_matrixTexture = textures[1];
}

void SB::MeshBuffer::Release()
{
    if (!SB::GLFunctionsLoaded())
        return;
    ReleaseBuffers();
    if (m_colorTexture != 0)
    {
        GLuint textures[2] = {m_colorTexture, m_matrixTexture};
        glDeleteTextures(2, textures);
        m_colorTexture = m_matrixTexture = 0;
    }
}

void SB::MeshBuffer::Upload(const void* vertices, int vertexCount, int stride, const void* indices, int indexCount,
                            int indexSize)
{
    // The type is set before the sizes are worked out, since IndexBytes reads it: 6 indices of
    // size 2 give 12 bytes.
    if (indexSize == 2)
        m_indexType = GL_UNSIGNED_SHORT;
    else if (indexSize == 4)
        m_indexType = GL_UNSIGNED_INT;
    m_stride = stride;
    m_vertexCount = vertexCount;
    m_indexCount = indexCount;
    GLsizeiptr vertexBytes = vertexCount > 0 && stride > 0 ? static_cast<GLsizeiptr>(vertexCount) * stride : 0;
    GLsizeiptr indexBytes = indexCount > 0 ? static_cast<GLsizeiptr>(indexCount) * IndexBytes() : 0;
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, vertexBytes, vertices, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, indexBytes, indices, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void SB::MeshBuffer::BindBuffers()
{
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
}

void SB::MeshBuffer::BindColorBuffer() { glBindBuffer(GL_TEXTURE_BUFFER, m_colorBuffer); }

void SB::MeshBuffer::BindMatrixBuffer() { glBindBuffer(GL_TEXTURE_BUFFER, m_matrixBuffer); }

void SB::MeshBuffer::UnbindTextureBuffer() { glBindBuffer(GL_TEXTURE_BUFFER, 0); }

void SB::MeshBuffer::Unbind()
{
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void SB::MeshBuffer::Draw()
{
    // Nothing uploaded (or the indices were refused): nothing to draw.
    if (m_indexCount <= 0 || IndexBytes() == 0)
        return;
    glDrawElements(GL_TRIANGLES, m_indexCount, static_cast<GLenum>(m_indexType), nullptr);
    RenderStats::GetInstance().AddDrawCall();
    RenderStats::GetInstance().AddPrimitives(m_indexCount / 3);
}

void SB::MeshBuffer::DrawInstanced()
{
    if (m_indexCount <= 0 || IndexBytes() == 0 || m_instanceCount <= 0)
        return;
    glDrawElementsInstanced(GL_TRIANGLES, m_indexCount, static_cast<GLenum>(m_indexType), nullptr, m_instanceCount);
    RenderStats::GetInstance().AddDrawCall();
    // Each instance repeats the whole index list: 6 indices and 10 instances count as 20
    // primitives but one draw call.
    RenderStats::GetInstance().AddPrimitives((m_indexCount / 3) * m_instanceCount);
}

namespace
{
void UploadTextureBuffer(GLenum unit, GLuint texture, GLuint buffer, const void* data, GLsizeiptr bytes)
{
    // The unit is chosen first because glBindTexture acts on the active one. The texture stays
    // bound there for the shader to sample, and the unit stays active after the return.
    // glTexBuffer presents the store as texels of four floats: a colour is 16 bytes, one texel,
    // and a matrix 64 bytes, four texels.
    glActiveTexture(unit);
    glBindTexture(GL_TEXTURE_BUFFER, texture);
    glBindBuffer(GL_TEXTURE_BUFFER, buffer);
    glBufferData(GL_TEXTURE_BUFFER, bytes, data, GL_DYNAMIC_DRAW);
    glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, buffer);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
}
} // namespace

void SB::MeshBuffer::UploadColors(const glm::vec4* colors, int count)
{
    UploadTextureBuffer(GL_TEXTURE0, m_colorTexture, m_colorBuffer, colors,
                        count > 0 ? static_cast<GLsizeiptr>(count) * 16 : 0);
}

void SB::MeshBuffer::UploadMatrices(const glm::mat4* matrices, int count)
{
    m_instanceCount = count;
    UploadTextureBuffer(GL_TEXTURE1, m_matrixTexture, m_matrixBuffer, matrices,
                        count > 0 ? static_cast<GLsizeiptr>(count) * 64 : 0);
}

void SB::MeshBuffer::ReadVertices(float* out, int count, int components)
{
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    // Copies packed floats from the start of the buffer, whatever the stride. For vertices of four
    // floats, count 4 and components 4 read 64 bytes, and out must have room for them.
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(count) * components * 4, out);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void SB::MeshBuffer::ReadIndices(void* out, int count)
{
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
    glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(count) * IndexBytes(), out);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

bool SB::VertexAttribGuard::Enable(const Shader::Uniform& attribute)
{
    // A refusal leaves the guard as it was. On success it keeps a pointer to the slot, not a copy,
    // so the slot must outlive the guard.
    if (attribute.location < 0)
        return false;
    glEnableVertexAttribArray(static_cast<GLuint>(attribute.location));
    m_attribute = &attribute;
    return true;
}

void SB::VertexAttribGuard::Disable()
{
    if (m_attribute)
        glDisableVertexAttribArray(static_cast<GLuint>(m_attribute->location));
    m_attribute = nullptr;
}
