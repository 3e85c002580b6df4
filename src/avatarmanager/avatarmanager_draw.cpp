// AvatarManager::Draw: a user's model at the user's head pose, its meshes in scene-graph order and
// the last transparent ("BLEND") mesh met drawn last with alpha blending.
#include "avatarmanager/avatarmanager.h"

#include <algorithm>
#include <cstdlib>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "avatarmanager/avatarmodel.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbrenderstats.h"
#include "sbframework/sbshader/sbshader.h"

namespace
{
// Gives -1 when the linked program has no active uniform of that name. OpenGL ignores glUniform
// calls at location -1, so DrawMesh passes the result on unchecked.
GLint Uniform(uint32_t program, const char* name)
{
    return glGetUniformLocation(program, name);
}

// The node's local matrix: its matrix when it has 16 values, else T x R x S of those present.
glm::mat4 LocalMatrix(const tinygltf::Node& node)
{
    // A full matrix wins outright, even when translation, rotation or scale are present too.
    if (node.matrix.size() == 16)
    {
        glm::mat4 m(1.0f);
        // glTF stores the matrix column by column and glm indexes as [column][row], so i / 4 is
        // the column: value 13 lands in m[3][1], the y translation.
        for (int i = 0; i < 16; ++i)
            m[i / 4][i % 4] = float(node.matrix[size_t(i)]);
        return m;
    }
    glm::mat4 t(1.0f), r(1.0f), s(1.0f);
    if (node.translation.size() == 3)
        t[3] = glm::vec4(float(node.translation[0]), float(node.translation[1]), float(node.translation[2]), 1.0f);
    // The node keeps its rotation as x, y, z, w while this glm constructor takes w first, so
    // element 3 leads.
    if (node.rotation.size() == 4)
        r = glm::mat4_cast(glm::quat(float(node.rotation[3]), float(node.rotation[0]), float(node.rotation[1]),
                                     float(node.rotation[2])));
    if (node.scale.size() == 3)
    {
        s[0][0] = float(node.scale[0]);
        s[1][1] = float(node.scale[1]);
        s[2][2] = float(node.scale[2]);
    }
    // Scale acts first, then rotation, then translation. A part that is absent or has the wrong
    // number of values stays the identity.
    return t * r * s;
}

// Judged by the first primitive's material alone, which suits DrawMesh, as it draws just
// primitives[0]. A missing or out-of-range material counts as opaque.
bool IsBlended(const tinygltf::Model& model, const tinygltf::Mesh& mesh)
{
    if (mesh.primitives.empty())
        return false;
    const int material = mesh.primitives[0].material;
    return material >= 0 && size_t(material) < model.materials.size() && model.materials[size_t(material)].alphaMode == "BLEND";
}
} // namespace

// Records the pose, mouth and emotion in members that DrawModel, DrawNode and DrawMesh read
// afterwards, then draws the model userIndex selects. Needs a current GL context. With a null
// camera, u_VP and u_eyePosition keep the values the program last had.
void AvatarManager::Draw(SB::Camera* camera, int userIndex, glm::mat4 headMatrix, float mouthOpen,
                         Avatar::Emotion emotion)
{
    // Stored before the first early return, so these members are up to date even when nothing is
    // drawn.
    m_drawUser = userIndex;
    m_modelMatrix = headMatrix;
    // Doubled, so a half-open mouth already counts as fully open: 0.3 becomes 0.6, 0.5 and above
    // become 1, and negative input becomes 0.
    m_mouthOpen = std::clamp(2.0f * mouthOpen, 0.0f, 1.0f);
    if (!m_shader || !SB::GLFunctionsLoaded())
        return;
    const uint32_t program = m_shader->GetProgramID();
    // glUniform calls act on the program in use, so this has to come before the first of them,
    // here and in DrawMesh.
    SB::UseProgram(program);
    if (camera)
    {
        if (GLint vp = Uniform(program, "u_VP"); vp >= 0)
        {
            const glm::mat4 m = camera->GetProjectionMatrix() * camera->GetViewMatrix();
            glUniformMatrix4fv(vp, 1, GL_FALSE, glm::value_ptr(m));
        }
        if (GLint eye = Uniform(program, "u_eyePosition"); eye >= 0)
            glUniform3fv(eye, 1, glm::value_ptr(camera->GetPosition()));
    }

    // A negative index selects the key "avatar". DrawMesh rebuilds the key from m_drawUser by the
    // same rule, so a change to one must be made in both, or the model and its buffers no longer
    // match.
    std::string key = userIndex < 0 ? std::string("avatar") : GetUserModel(userIndex);
    auto it = key.empty() ? m_models.end() : m_models.find(key);
    if (it == m_models.end() || !it->second)
        return;

    const Avatar::EmotionPreset preset = Avatar::GetEmotionPreset(int(emotion));
    // Targets and weights are paired slot by slot: slot i feeds the attribute TARGET_i and
    // component i of u_t.
    m_morphTargets = preset.targets;
    m_morphWeights = preset.weights;
    if (preset.blink)
    {
        // The first blinking draw for a user only sets a timer, from 5 (remainder 0) to 15
        // (remainder 32767), and keeps the preset's weight. Later draws take the weight of slot 1
        // from that timer, which is read but not advanced here.
        auto timer = m_blinkTimers.find(userIndex);
        if (timer == m_blinkTimers.end())
            m_blinkTimers[userIndex] = 5.0f + 10.0f * float(std::rand() % 32768) / 32767.0f;
        else
            m_morphWeights.y = Avatar::BlinkWeight(timer->second);
    }
    // While the model is drawn, its colours are written without the linear-to-sRGB conversion. The
    // conversion is switched on afterwards whatever its state was before.
    glDisable(GL_FRAMEBUFFER_SRGB);
    DrawModel(*it->second);
    glEnable(GL_FRAMEBUFFER_SRGB);
}

void AvatarManager::DrawModel(const tinygltf::Model& model)
{
    if (model.scenes.empty())
        return;
    // A file that names no default scene has a negative value here and gets its first scene.
    int sceneIndex = model.defaultScene < 0 ? 0 : model.defaultScene;
    if (size_t(sceneIndex) >= model.scenes.size())
        return;
    // Cleared for each model, so that a mesh index left by an earlier draw is not used with this
    // model's meshes.
    m_blendedMesh = -1;
    // Turned 180 degrees about y and lowered by 0.648 (columns).
    const glm::mat4 base(glm::vec4(-1, 0, 0, 0), glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, -1, 0),
                         glm::vec4(0, -0.648f, 0, 1));
    std::vector<bool> visited(model.nodes.size(), false);
    // The base matrix acts before the head pose: a point the nodes place at (0, 0.648, 1) moves to
    // (0, 0, -1) and only then goes through m_modelMatrix.
    for (int node : model.scenes[size_t(sceneIndex)].nodes)
        DrawNode(model, node, m_modelMatrix * base, visited);
    // Blending mixes with what the framebuffer already holds, so this mesh waits until the whole
    // scene has been walked. Blending is then turned off again for whatever is drawn next.
    if (m_blendedMesh >= 0)
    {
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        DrawMesh(model, m_blendedMesh, m_blendedMeshMatrix);
        glDisable(GL_BLEND);
    }
}

void AvatarManager::DrawNode(const tinygltf::Model& model, int nodeIndex, const glm::mat4& parent,
                             std::vector<bool>& visited)
{
    // A node belongs to one parent; a damaged file naming it twice (or in a cycle) draws it once.
    if (nodeIndex < 0 || size_t(nodeIndex) >= model.nodes.size() || visited[size_t(nodeIndex)])
        return;
    // Set before the children are visited; that is what ends the recursion in a cycle.
    visited[size_t(nodeIndex)] = true;
    const tinygltf::Node& node = model.nodes[size_t(nodeIndex)];
    const glm::mat4 world = parent * LocalMatrix(node);
    if (node.mesh >= 0 && size_t(node.mesh) < model.meshes.size())
    {
        // The world matrix is kept along with the index, since it exists only during this step of
        // the recursion and the mesh is drawn after the walk.
        if (IsBlended(model, model.meshes[size_t(node.mesh)]))
        {
            m_blendedMesh = node.mesh;
            m_blendedMeshMatrix = world;
        }
        else
            DrawMesh(model, node.mesh, world);
    }
    for (int child : node.children)
        DrawNode(model, child, world, visited);
}

// Draws the mesh's first primitive with the program Draw made current. The caller must pass a
// valid meshIndex; DrawNode checks it before drawing or storing it.
void AvatarManager::DrawMesh(const tinygltf::Model& model, int meshIndex, const glm::mat4& world)
{
    const tinygltf::Mesh& mesh = model.meshes[size_t(meshIndex)];
    if (mesh.name == "Wolf3D_Hands" || mesh.primitives.empty())
        return;
    const std::string key = m_drawUser < 0 ? std::string("avatar") : GetUserModel(m_drawUser);
    // The drawable flags are indexed by mesh and the buffer objects by buffer view. Without either
    // for this model nothing is drawn.
    const auto drawable = m_drawableMeshes.find(key);
    const auto buffers = m_bufferObjects.find(key);
    if (drawable == m_drawableMeshes.end() || size_t(meshIndex) >= drawable->second.size() ||
        !drawable->second[size_t(meshIndex)] || buffers == m_bufferObjects.end())
        return;
    const tinygltf::Primitive& primitive = mesh.primitives[0];
    if (primitive.indices < 0)
        return;
    const uint32_t program = m_shader->GetProgramID();

    // Points the attribute at the accessor's data; false when it cannot be used.
    std::vector<GLuint> enabled;
    // An accessor that cannot be used just leaves its attribute array disabled, so the shader
    // reads the attribute's constant current value instead.
    auto bindAttribute = [&](int accessorIndex, GLint location) {
        if (accessorIndex < 0 || size_t(accessorIndex) >= model.accessors.size())
            return;
        const tinygltf::Accessor& accessor = model.accessors[size_t(accessorIndex)];
        int components = 0;
        switch (accessor.type)
        {
        case TINYGLTF_TYPE_VEC2:
            components = 2;
            break;
        case TINYGLTF_TYPE_VEC3:
            components = 3;
            break;
        case TINYGLTF_TYPE_VEC4:
            components = 4;
            break;
        case TINYGLTF_TYPE_SCALAR:
            components = 1;
            break;
        default:
            return;
        }
        const size_t componentSize = Avatar::ComponentSize(accessor.componentType);
        if (componentSize == 0 || accessor.bufferView < 0 || size_t(accessor.bufferView) >= model.bufferViews.size())
            return;
        const auto buffer = buffers->second.find(accessor.bufferView);
        if (buffer == buffers->second.end() || location < 0)
            return;
        const tinygltf::BufferView& view = model.bufferViews[size_t(accessor.bufferView)];
        // A view without a stride is tightly packed, so the element size is used: three 4-byte
        // floats give 12.
        const GLsizei stride = view.byteStride ? GLsizei(view.byteStride) : GLsizei(componentSize * size_t(components));
        // glVertexAttribPointer remembers the buffer bound at the time of the call, so the bind
        // must come first. The offset passed is the accessor's alone, which means the buffer
        // object has to begin with the view's first byte.
        glBindBuffer(GL_ARRAY_BUFFER, buffer->second);
        glVertexAttribPointer(GLuint(location), components, GLenum(accessor.componentType),
                              accessor.normalized ? GL_TRUE : GL_FALSE, stride,
                              reinterpret_cast<const void*>(uintptr_t(accessor.byteOffset)));
        glEnableVertexAttribArray(GLuint(location));
        enabled.push_back(GLuint(location));
    };

    for (const auto& [name, accessor] : primitive.attributes)
    {
        const auto location = m_attributeLocations.find(name);
        if (location == m_attributeLocations.end())
            continue; // not one of the vertex attributes
        if (name == "POSITION" || name == "NORMAL" || name == "TEXCOORD_0")
            bindAttribute(accessor, location->second);
    }
    const bool hasTargets = !primitive.targets.empty();
    if (hasTargets)
    {
        static const char* const kTargetNames[4] = {"TARGET_0", "TARGET_1", "TARGET_2", "TARGET_3"};
        // A slot whose target index is negative or beyond the primitive's targets is left unbound.
        // Only positions are morphed; a target's normals are not used.
        for (int i = 0; i < 4; ++i)
        {
            const int target = m_morphTargets[i];
            if (target < 0 || size_t(target) >= primitive.targets.size())
                continue;
            const auto position = primitive.targets[size_t(target)].find("POSITION");
            const auto location = m_attributeLocations.find(kTargetNames[i]);
            if (position == primitive.targets[size_t(target)].end() || location == m_attributeLocations.end())
                continue;
            bindAttribute(position->second, location->second);
        }
    }

    const tinygltf::Accessor& indices = model.accessors[size_t(primitive.indices)];
    const auto indexBuffer = buffers->second.find(indices.bufferView);
    GLenum mode = 0;
    bool drawable_mode = true;
    // glTF numbers its primitive modes as OpenGL does, 4 being triangles in both, so the value
    // passes straight through.
    switch (primitive.mode)
    {
    case 0:
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
        mode = GLenum(primitive.mode);
        break;
    default:
        drawable_mode = false;
        break;
    }
    if (indexBuffer != buffers->second.end() && drawable_mode)
    {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer->second);
        glUniformMatrix4fv(Uniform(program, "u_W"), 1, GL_FALSE, glm::value_ptr(world));
        // These unit numbers must match the GL_TEXTURE10 and GL_TEXTURE11 used for binding below.
        glUniform1i(Uniform(program, "u_texture"), 10);
        glUniform1i(Uniform(program, "u_normalTexture"), 11);
        // Only slot 0 follows the mouth: with m_mouthOpen 0.6 and a weight of 0.5 it gets 0.3. A
        // primitive without targets sends zeros, because the uniform would otherwise keep the
        // previous mesh's weights.
        const glm::vec4 t = hasTargets ? glm::vec4(std::abs(m_mouthOpen * m_morphWeights.x), m_morphWeights.y,
                                                   m_morphWeights.z, m_morphWeights.w)
                                       : glm::vec4(0.0f);
        glUniform4fv(Uniform(program, "u_t"), 1, glm::value_ptr(t));

        const tinygltf::Material* material = primitive.material >= 0 && size_t(primitive.material) < model.materials.size()
                                                 ? &model.materials[size_t(primitive.material)]
                                                 : nullptr;
        const auto textures = m_textures.find(key);
        // Returns 0, OpenGL's "no texture", when the model has no textures or the index is out of
        // range.
        auto textureAt = [&](int index) -> GLuint {
            if (textures == m_textures.end() || index < 0 || size_t(index) >= textures->second.size())
                return 0;
            return textures->second[size_t(index)];
        };
        const GLuint normalTexture = material ? textureAt(material->normalTexture.index) : 0;
        const GLuint baseTexture = material ? textureAt(material->pbrMetallicRoughness.baseColorTexture.index) : 0;
        glUniform1i(Uniform(program, "u_useNormalTexture"), normalTexture ? 1 : 0);
        glm::vec4 baseColor(1.0f);
        if (material && material->pbrMetallicRoughness.baseColorFactor.size() == 4)
        {
            for (int i = 0; i < 4; ++i)
                baseColor[i] = float(material->pbrMetallicRoughness.baseColorFactor[size_t(i)]);
        }
        glUniform4fv(Uniform(program, "u_color"), 1, glm::value_ptr(baseColor));
        if (normalTexture)
        {
            glActiveTexture(GL_TEXTURE11);
            glBindTexture(GL_TEXTURE_2D, normalTexture);
        }
        // Unit 10 is activated last, so it is still the active unit when the unbind after the draw
        // call clears the base texture.
        glActiveTexture(GL_TEXTURE10);
        glBindTexture(GL_TEXTURE_2D, baseTexture ? baseTexture : m_whiteTexture);

        glDrawElements(mode, GLsizei(indices.count), GLenum(indices.componentType),
                       reinterpret_cast<const void*>(uintptr_t(indices.byteOffset)));

        glBindTexture(GL_TEXTURE_2D, 0);
        if (normalTexture)
        {
            glActiveTexture(GL_TEXTURE11);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        SB::RenderStats::GetInstance().AddDrawCall();
        SB::RenderStats::GetInstance().AddPrimitives(int(indices.count / 3));
    }
    // Runs even when the draw was skipped, so no array enabled above stays on for a later draw
    // with other buffers.
    for (GLuint location : enabled)
        glDisableVertexAttribArray(location);
}
