// Mesh storing job of bench/meshstore_vs_open3d.py, in a process of its own:
//
//   lumetra-meshstore-job MESHES RESOURCES...
//
// MESHES holds int32 N, then per mesh int32 V, int32 T, V x 3 float32 positions and T x 3 int32
// vertex indices. The meshes become new meshes of a mesh set (normals computed, uploaded), are
// stored by the mesh manager into a new metadata store in a temporary folder, and are loaded
// again by a fresh manager and set from that store, as a project open does, until every mesh is
// in the set; the set is then drawn. RESOURCES are resource folders (the source tree's
// resources). Prints
//   "triangles T store_s S load_s L draw_ms D covered C"
// (S: from the save request until the last record is written; L: from the load request until the
// last mesh is in the set, uploaded; D: the median of five frames, each finished with glFinish;
// C: the share of the 512 x 512 picture the meshes cover)
// and exits 0, or prints the reason and exits 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <glm/gtc/matrix_transform.hpp>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "core.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/voxels/marchingcubes/marchingcubes.h"
#include "foundation/voxels/marchingcubes/meshpostprocessing.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbshader/sbshadermanager.h"

namespace
{
namespace bfs = boost::filesystem;
using Clock = std::chrono::steady_clock;

int Fail(const char* reason)
{
    std::printf("%s\n", reason);
    return 1;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

struct TemporaryFolder
{
    TemporaryFolder() : path(bfs::temp_directory_path() / bfs::unique_path("lumetra-meshstore-%%%%-%%%%"))
    {
        bfs::create_directories(path);
    }
    ~TemporaryFolder()
    {
        boost::system::error_code ignored;
        bfs::remove_all(path, ignored);
    }
    bfs::path path;
};

// The meshes of the file; empty when it is damaged.
std::vector<std::shared_ptr<MarchingCubesMesh>> ReadMeshes(const char* path)
{
    std::vector<std::shared_ptr<MarchingCubesMesh>> meshes;
    std::ifstream in(path, std::ios::binary);
    int32_t count = 0;
    if (!in.read(reinterpret_cast<char*>(&count), 4) || count < 0 || count > 1000000)
        return {};
    for (int32_t m = 0; m < count; ++m)
    {
        int32_t header[2] = {0, 0};
        if (!in.read(reinterpret_cast<char*>(header), 8) || header[0] < 0 || header[1] < 0 || header[0] > 10000000 ||
            header[1] > 10000000)
            return {};
        auto mesh = MakeMarchingCubesMesh();
        std::vector<float> positions(size_t(header[0]) * 3);
        std::vector<int32_t> indices(size_t(header[1]) * 3);
        if (!in.read(reinterpret_cast<char*>(positions.data()), std::streamsize(positions.size() * 4)) ||
            !in.read(reinterpret_cast<char*>(indices.data()), std::streamsize(indices.size() * 4)))
            return {};
        mesh->vertexCount = uint64_t(header[0]);
        mesh->vertices.resize(mesh->vertexCount);
        for (size_t v = 0; v < mesh->vertexCount; ++v)
        {
            mesh->vertices[v].x = positions[3 * v];
            mesh->vertices[v].y = positions[3 * v + 1];
            mesh->vertices[v].z = positions[3 * v + 2];
            const glm::vec3 p(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]);
            mesh->bbMin = glm::min(mesh->bbMin, p);
            mesh->bbMax = glm::max(mesh->bbMax, p);
        }
        mesh->triangleCount = uint64_t(header[1]);
        mesh->indices = std::make_unique<int64_t[]>(indices.size());
        for (size_t i = 0; i < indices.size(); ++i)
        {
            if (indices[i] < 0 || indices[i] >= header[0])
                return {};
            mesh->indices[i] = indices[i];
        }
        ComputeVertexNormals(*mesh);
        meshes.push_back(std::move(mesh));
    }
    return meshes;
}

// Runs the manager's frames until done() (at most ten minutes); false on time-out.
template <typename Done>
bool Pump(MeshManager& manager, Done done)
{
    const auto deadline = Clock::now() + std::chrono::minutes(10);
    while (!done())
    {
        if (Clock::now() > deadline)
            return false;
        manager.Update();
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Fail("usage: lumetra-meshstore-job MESHES RESOURCES...");
    const std::vector<std::shared_ptr<MarchingCubesMesh>> meshes = ReadMeshes(argv[1]);
    if (meshes.empty())
        return Fail("the meshes file is empty or damaged");
    uint64_t triangles = 0;
    for (const auto& m : meshes)
        triangles += m->triangleCount;
    for (int i = 2; i < argc; ++i)
        SB::FileSystem::AddResourcesSearchPath(argv[i]);

    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    if (!glfwInit())
        return Fail("no GLFW");
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_COMPAT_PROFILE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "Lumetra mesh store job", nullptr, nullptr);
    if (!window)
        return Fail("no OpenGL 4.5 compatibility context (run under xvfb-run)");
    glfwMakeContextCurrent(window);
    if (!SB::LoadGLFunctions())
        return Fail("GL functions missing");
    SB::ShaderManager::Instance()->SetBasePath("shaders/");

    double storeSeconds = 0.0, loadSeconds = 0.0, drawMs = 0.0, covered = 0.0;
    {
        const TemporaryFolder temporary;
        // The engine's core (without a window of its own) makes the sets draw with the mesh
        // shaders; its home is in the temporary folder, so no user's settings change the figures.
        bfs::create_directories(temporary.path / "home");
        setenv("LUMETRA_HOME", (temporary.path / "home").c_str(), 1);
        Core core(glm::ivec2(96, 96), false);
        auto db = std::make_shared<ProjectIO::DBAccessor>();
        if (!db->Open(temporary.path.string(), true, false))
            return Fail("the metadata store does not open");

        // New meshes, as a meshing run hands them to the set.
        {
            MeshManager manager;
            manager.InjectDB(db);
            auto set = std::make_shared<MeshSet>(&core);
            manager.AddPendingTasks(int32_t(meshes.size()));
            for (size_t i = 0; i < meshes.size(); ++i)
            {
                const std::string name = "mesh" + std::to_string(i) + ".obj";
                manager.QueueMeshSave(set, name, manager.CreateSurfaceMesh(*meshes[i], name), int32_t(i));
            }
            if (!Pump(manager, [&] { return !manager.HasPendingTasks(); }))
                return Fail("the new meshes were not handed to the set");
            const auto start = Clock::now();
            manager.QueueSaveMeshSet(set);
            if (!Pump(manager, [&] { return !manager.HasPendingTasks(); }))
                return Fail("the meshes were not stored");
            storeSeconds = Seconds(start);
        }

        // A project open: placeholders, then one load task per stored mesh.
        MeshManager manager;
        auto set = std::make_shared<MeshSet>(&core);
        const auto start = Clock::now();
        manager.InjectDB(db);
        manager.LoadMeshSetTransform(*set);
        manager.LoadMeshes(set, "");
        if (!Pump(manager, [&] { return set->GetSurfaceMeshes().size() == meshes.size(); }))
            return Fail("the stored meshes did not all load");
        loadSeconds = Seconds(start);

        // The mesh pass over all of them, seen from outside their box.
        const MeshSet::BoundingBox box = set->GetBoundingBox();
        const glm::vec3 centre = (box.min + box.max) * 0.5f;
        const float radius = glm::length(box.max - box.min) * 0.5f + 1.0f;
        SB::FBO target;
        if (target.Init(512, 512, true, false, true, false) != 0)
            return Fail("no drawing target");
        SB::Camera camera;
        camera.SetMatrices(glm::lookAt(centre + glm::vec3(0.0f, 0.0f, 2.5f * radius), centre, glm::vec3(0, 1, 0)),
                           glm::perspective(glm::radians(45.0f), 1.0f, 0.1f * radius, 10.0f * radius));
        target.Bind();
        glViewport(0, 0, 512, 512);
        glEnable(GL_DEPTH_TEST);
        std::vector<double> frames;
        for (int f = 0; f < 7; ++f)
        {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            const auto frame = Clock::now();
            set->OnNonUIRender(camera);
            glFinish();
            if (f >= 2)
                frames.push_back(Seconds(frame) * 1000.0);
        }
        // The share of the picture the meshes cover: a draw time means little if they are not
        // in view.
        std::vector<float> depth(size_t(512) * 512);
        glReadPixels(0, 0, 512, 512, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        covered = double(std::count_if(depth.begin(), depth.end(), [](float d) { return d < 1.0f; })) /
                  double(depth.size());
        target.Unbind();
        std::sort(frames.begin(), frames.end());
        drawMs = frames[frames.size() / 2];
    }
    std::printf("triangles %llu store_s %.4f load_s %.4f draw_ms %.3f covered %.3f\n",
                static_cast<unsigned long long>(triangles), storeSeconds, loadSeconds, drawMs, covered);
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
