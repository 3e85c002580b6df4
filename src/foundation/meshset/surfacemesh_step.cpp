// SurfaceMesh::LoadSTEP: STEP CAD models through Open CASCADE, triangulated and stored as one
// mesh of unshared vertices (face normals). The only source that includes Open CASCADE.
//
// Open CASCADE's translator trusts the entities it is handed: an entity that refers to itself
// makes it recurse until its stack runs out, and a reference that is missing or of the wrong type
// makes it follow a null handle. So a file is first checked for references that go round
// (stepreferences.h), for a clear reason; then it is read, translated and meshed in a child
// process of its own, which hands the triangles back through a pipe: a child that dies (by a
// signal or the sanitizer's report) is a refused file, not a crashed engine, and one that takes
// longer than the setting "stepImportSeconds" is ended and refused. One translation runs at a
// time, so that no other thread is inside Open CASCADE when the process forks.
#include "foundation/meshset/surfacemesh.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>

#include "configsettings/configmanager.h"
#include "foundation/meshset/stepreferences.h"
#include "logging.h"

namespace
{
// The child's answer on the pipe: records of a kind byte, a u64 length and that many bytes.
enum class Answer : uint8_t
{
    Positions = 1,       // float x, y, z of corners, three per triangle, in order
    ReadFailed = 2,      // the reader did not take the file
    Failure = 3,         // the text of an exception
    NoTriangulation = 4, // nothing to mesh
    TooManyTriangles = 5,
    Done = 6,
};

// The longest failure text the child sends.
constexpr size_t kMaxFailureText = 4096;

struct FaceMesh
{
    Handle(Poly_Triangulation) triangulation;
    gp_Trsf transform;
    bool reversed = false;
};

// The model's faces that carry a triangulation; false when the reader fails.
bool TriangulatedFaces(const std::string& path, std::vector<FaceMesh>& faces)
{
    STEPControl_Reader reader;
    if (reader.ReadFile(path.c_str()) != IFSelect_RetDone)
        return false;
    // Every root is transferred first; the reader's shape list then holds each shape once.
    const Standard_Integer roots = reader.NbRootsForTransfer();
    for (Standard_Integer i = 1; i <= roots; ++i)
        reader.TransferRoot(i);
    TopoDS_Compound compound;
    BRep_Builder builder;
    builder.MakeCompound(compound);
    for (Standard_Integer j = 1; j <= reader.NbShapes(); ++j)
    {
        const TopoDS_Shape shape = reader.Shape(j);
        BRepMesh_IncrementalMesh(shape, 1.0, Standard_False, 0.5, Standard_False);
        builder.Add(compound, shape);
    }
    for (TopExp_Explorer explorer(compound, TopAbs_FACE); explorer.More(); explorer.Next())
    {
        const TopoDS_Face& face = TopoDS::Face(explorer.Current());
        TopLoc_Location location;
        FaceMesh entry;
        entry.triangulation = BRep_Tool::Triangulation(face, location);
        if (entry.triangulation.IsNull())
            continue;
        entry.transform = location.Transformation();
        entry.reversed = face.Orientation() == TopAbs_REVERSED;
        faces.push_back(entry);
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

bool SendAnswer(int fd, Answer kind, const void* data, uint64_t size)
{
    const uint8_t byte = uint8_t(kind);
    return WriteAll(fd, &byte, 1) && WriteAll(fd, &size, sizeof size) && (size == 0 || WriteAll(fd, data, size));
}

// The child's work: read, translate, mesh, and send the corners (in parts) and the outcome.
int TranslateInChild(const std::string& path, int fd)
{
    try
    {
        std::vector<FaceMesh> faces;
        if (!TriangulatedFaces(path, faces))
            return SendAnswer(fd, Answer::ReadFailed, nullptr, 0) ? 0 : 1;
        size_t triangles = 0;
        for (const FaceMesh& face : faces)
            triangles += size_t(face.triangulation->NbTriangles());
        if (triangles == 0)
            return SendAnswer(fd, Answer::NoTriangulation, nullptr, 0) ? 0 : 1;
        if (triangles > size_t(std::numeric_limits<int32_t>::max() / 24))
            return SendAnswer(fd, Answer::TooManyTriangles, nullptr, 0) ? 0 : 1;
        // Three unshared corners per triangle, in order; reversed faces swap their second and third.
        std::vector<float> part;
        part.reserve(3 * 3 * 8192);
        for (const FaceMesh& face : faces)
        {
            const Poly_Triangulation& mesh = *face.triangulation;
            const Standard_Integer nodes = mesh.NbNodes();
            for (Standard_Integer t = 1; t <= mesh.NbTriangles(); ++t)
            {
                Standard_Integer a = 0, b = 0, c = 0;
                mesh.Triangle(t).Get(a, b, c);
                if (face.reversed)
                    std::swap(b, c);
                for (const Standard_Integer n : {a, b, c})
                {
                    gp_Pnt point = n >= 1 && n <= nodes ? mesh.Node(n) : gp_Pnt();
                    point.Transform(face.transform);
                    part.insert(part.end(), {float(point.X()), float(point.Y()), float(point.Z())});
                }
                if (part.size() >= 3 * 3 * 8192)
                {
                    if (!SendAnswer(fd, Answer::Positions, part.data(), part.size() * sizeof(float)))
                        return 1;
                    part.clear();
                }
            }
        }
        if (!part.empty() && !SendAnswer(fd, Answer::Positions, part.data(), part.size() * sizeof(float)))
            return 1;
        return SendAnswer(fd, Answer::Done, nullptr, 0) ? 0 : 1;
    }
    catch (const Standard_Failure& failure)
    {
        const std::string text = failure.GetMessageString() ? failure.GetMessageString() : "Open CASCADE failure";
        return SendAnswer(fd, Answer::Failure, text.data(), std::min<size_t>(text.size(), kMaxFailureText)) ? 0 : 1;
    }
    catch (const std::exception& failure)
    {
        const std::string text = failure.what();
        return SendAnswer(fd, Answer::Failure, text.data(), std::min<size_t>(text.size(), kMaxFailureText)) ? 0 : 1;
    }
}

// Reads size bytes unless the deadline passes first (then timedOut is set).
bool ReadAll(int fd, void* data, size_t size, std::chrono::steady_clock::time_point deadline, bool& timedOut)
{
    char* bytes = static_cast<char*>(data);
    while (size > 0)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{fd, POLLIN, 0};
        const int ready = left.count() > 0 ? poll(&wait, 1, int(std::min<int64_t>(left.count(), 1000))) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
        {
            if (std::chrono::steady_clock::now() < deadline)
                continue;
            timedOut = true;
            return false;
        }
        const ssize_t got = read(fd, bytes, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
}

// One translation at a time (see the top of this file).
std::mutex s_translationMutex;
} // namespace

bool SurfaceMesh::LoadSTEP(const std::string& path, ProjectIO::DBAccessor& db)
{
    m_vertexCount = 0;
    m_indexCount = 0;
    // The entity graph first: the translator would follow a cycle of references until its stack
    // ran out.
    {
        std::ifstream in(path, std::ios::binary);
        std::string text;
        if (in)
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in && !in.eof())
        {
            Print(PRINT_ERROR, "STEP file %s could not be read.", m_name.c_str());
            return false;
        }
        std::string reason;
        if (!StepReferences::Check(text, reason))
        {
            Print(PRINT_ERROR, "STEP file %s is refused: %s.", m_name.c_str(), reason.c_str());
            return false;
        }
    }

    std::vector<glm::vec3> positions;
    Answer outcome = Answer::Failure;
    std::string failure;
    int status = 0;
    bool timedOut = false;
    const int seconds = std::clamp(ConfigManager::GetIntVariable("stepImportSeconds"), 1, 86400);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    {
        std::lock_guard<std::mutex> lock(s_translationMutex);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
        {
            Print(PRINT_ERROR, "STEP file %s could not be read: no pipe (%s)", m_name.c_str(), std::strerror(errno));
            return false;
        }
        // What the streams hold would otherwise be written twice, once by the child.
        std::fflush(nullptr);
        std::cout.flush();
        std::cerr.flush();
        const pid_t child = fork();
        if (child < 0)
        {
            Print(PRINT_ERROR, "STEP file %s could not be read: no child process (%s)", m_name.c_str(),
                  std::strerror(errno));
            close(fds[0]);
            close(fds[1]);
            return false;
        }
        if (child == 0)
        {
            close(fds[0]);
            // The engine's crash report is not for a child whose death is a refused file.
            for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
                std::signal(signal, SIG_DFL);
            _exit(TranslateInChild(path, fds[1]));
        }
        close(fds[1]);
        // The answers as they come (the child blocks on a full pipe until they are read).
        for (;;)
        {
            uint8_t kind = 0;
            uint64_t size = 0;
            if (!ReadAll(fds[0], &kind, 1, deadline, timedOut) || !ReadAll(fds[0], &size, sizeof size, deadline, timedOut))
                break;
            outcome = Answer(kind);
            if (outcome == Answer::Positions)
            {
                const uint64_t corners = size / (3 * sizeof(float));
                if (size % (3 * sizeof(float)) != 0 ||
                    positions.size() + corners > size_t(std::numeric_limits<int32_t>::max() / 8))
                    break;
                const size_t at = positions.size();
                positions.resize(at + size_t(corners));
                if (!ReadAll(fds[0], positions.data() + at, size_t(size), deadline, timedOut))
                    break;
                continue;
            }
            // Any other answer is the last; only a failure has a text (cut by the child).
            if (outcome == Answer::Failure && size <= kMaxFailureText)
            {
                failure.resize(size_t(size));
                if (!ReadAll(fds[0], failure.data(), failure.size(), deadline, timedOut))
                    failure.clear();
            }
            break;
        }
        close(fds[0]);
        if (timedOut)
            kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    if (timedOut)
    {
        Print(PRINT_ERROR, "STEP file %s is refused: Open CASCADE's translator took more than %d s (setting "
                           "stepImportSeconds).",
              m_name.c_str(), seconds);
        return false;
    }
    if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0) ||
        (outcome != Answer::Done && outcome != Answer::ReadFailed && outcome != Answer::Failure &&
         outcome != Answer::NoTriangulation && outcome != Answer::TooManyTriangles))
    {
        if (WIFSIGNALED(status))
            Print(PRINT_ERROR, "STEP file %s is refused: Open CASCADE's translator stopped on signal %d (%s).",
                  m_name.c_str(), WTERMSIG(status), strsignal(WTERMSIG(status)));
        else
            Print(PRINT_ERROR, "STEP file %s is refused: Open CASCADE's translator ended with status %d.",
                  m_name.c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return false;
    }
    switch (outcome)
    {
    case Answer::ReadFailed:
        Print(PRINT_INFO, "Failed loading the stp file.");
        return false;
    case Answer::Failure:
        Print(PRINT_ERROR, "STEP file %s could not be read: %s", m_name.c_str(), failure.c_str());
        return false;
    case Answer::NoTriangulation:
        Print(PRINT_INFO, "No triangulation on the shape");
        return false;
    case Answer::TooManyTriangles:
        Print(PRINT_ERROR, "STEP file %s gives more triangles than a mesh can hold.", m_name.c_str());
        return false;
    default:
        break;
    }
    if (positions.empty())
    {
        Print(PRINT_INFO, "No triangulation on the shape");
        return false;
    }
    m_textured = false;
    m_coloured = false;
    m_vertexCount = int32_t(positions.size());
    uint32_t* indices = AllocateIndices32(int32_t(positions.size()));
    for (size_t i = 0; i < positions.size(); ++i)
        indices[i] = uint32_t(i);
    const bool stored = BuildAndStore(db, positions, {}, {}, {});
    FreeGeometryArrays();
    return stored;
}
