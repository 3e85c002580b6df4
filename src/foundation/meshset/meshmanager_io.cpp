// The mesh file jobs of MeshManager: importing model files into the project store and exporting
// stored meshes as OBJ text, on the manager's file thread, with progress the host polls from
// its own thread (atomics, and a lock for the file name) and a cancel request.
#include "foundation/meshset/meshmanager.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <locale>

#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/surfacemesh.h"
#include "logging.h"
#include "projectfileio/dbaccessor.h"

namespace
{
std::string FileNameOf(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

// The mesh name of an imported file: its file name with every ':' (which ends the key prefix
// of the stored records) replaced by '_'; empty when the name is too long to be a key.
std::string MeshNameOfFile(const std::string& path)
{
    // Only the last path component counts, extension included, so "/a/x.obj" and "/b/x.obj" both
    // give the name "x.obj".
    std::string name = FileNameOf(path);
    // For example "scan:1.obj" becomes "scan_1.obj". The replacement runs before the validity
    // check, so the check sees the name that will be used as the key.
    for (char& c : name)
        if (c == ':')
            c = '_';
    return MeshKeys::IsValidName(name) ? name : std::string();
}

// Deleter for a unique_ptr that owns a C stream, so that each early return of the export also
// closes its file.
struct FileCloser
{
    void operator()(std::FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};
} // namespace

// A string cannot be an atomic like the other progress values, so the job writes it under the lock
// that GetMeshIOName takes.
void MeshManager::SetMeshIOName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_ioNameMutex);
    m_ioName = name;
}

std::string MeshManager::GetMeshIOName() const
{
    std::lock_guard<std::mutex> lock(m_ioNameMutex);
    // The returned copy is made before the lock is released, so the caller holds no reference to a
    // string that the job may replace.
    return m_ioName;
}

void MeshManager::JoinMeshIO()
{
    // False when no job was ever started or the last one was already joined; calling join then
    // would throw.
    if (m_ioThread.joinable())
        m_ioThread.join();
}

// The progress is reset before the thread starts, so that a host polling right after the start
// never reads the previous job's end as this one's.
void MeshManager::StartImportMeshFiles(const std::vector<std::string>& paths)
{
    // Assigning to a std::thread that is still joinable terminates the process, so the previous
    // thread has to be joined before m_ioThread is set again.
    JoinMeshIO();
    SetMeshIOName(std::string());
    m_ioPercentage = 0.0f;
    m_ioItemsTotal = int32_t(paths.size());
    m_ioItemsDone = 0;
    // The paths are captured by value because the caller's vector may be gone while the job runs.
    // The manager itself is captured by pointer and has to outlive the thread.
    m_ioThread = std::thread(
        [this, paths]
        {
            // An exception that leaves a thread's function ends the process, so it is caught and
            // logged here. The job's bool result is dropped: a host learns of failures from the
            // log.
            try
            {
                ImportMeshFiles(paths);
            }
            catch (const std::exception& e)
            {
                Print(PRINT_ERROR, "The mesh import stopped: %s", e.what());
            }
        });
}

void MeshManager::StartExportMeshOBJs(const std::vector<std::string>& names, const std::vector<std::string>& paths)
{
    JoinMeshIO();
    SetMeshIOName(std::string());
    m_ioPercentage = 0.0f;
    m_ioItemsTotal = int32_t(paths.size());
    m_ioItemsDone = 0;
    m_ioThread = std::thread(
        [this, names, paths]
        {
            try
            {
                ExportMeshOBJs(names, paths);
            }
            catch (const std::exception& e)
            {
                Print(PRINT_ERROR, "The mesh export stopped: %s", e.what());
            }
        });
}

// ---- import ------------------------------------------------------------------------------------

bool MeshManager::ImportMeshFiles(const std::vector<std::string>& paths)
{
    // Reset here as well as in the start method, because the job can also be called directly on a
    // thread of the caller's.
    SetMeshIOName(std::string());
    m_ioPercentage = 0.0f;
    m_ioItemsTotal = int32_t(paths.size());
    m_ioItemsDone = 0;
    const std::locale locale;
    bool allImported = true;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        // Reading the request with exchange also clears it, so one request stops at most one job.
        // The check comes before a file is begun, so a file being loaded is finished first.
        if (m_ioCancel.exchange(false))
        {
            m_ioPercentage = 100.0f;
            return false;
        }
        const std::string& path = paths[i];
        SetMeshIOName(FileNameOf(path));
        // Counted when the file is begun, not when it ends: during the second of four files the
        // itemized progress reads 2 of 4 while the percentage is still 25.
        m_ioItemsDone += 1;
        Print(PRINT_INFO, "Importing mesh file %s", path.c_str());
        std::string ext = std::filesystem::path(path).extension().string();
        // Makes ".FBX" match ".fbx" below. The overload that takes a locale works on a plain char,
        // so bytes above 127 need no cast.
        for (char& c : ext)
            c = std::tolower(c, locale);
        using Loader = bool (SurfaceMesh::*)(const std::string&, ProjectIO::DBAccessor&);
        // Stays null for an extension that matches no branch, and that null is what selects the
        // refusal further down.
        Loader loader = nullptr;
        if (ext == ".fbx")
            loader = &SurfaceMesh::LoadFBX;
        else if (ext == ".obj")
            loader = &SurfaceMesh::LoadOBJ;
        else if (ext == ".ng")
            loader = &SurfaceMesh::LoadNGMesh;
        else if (ext == ".stp" || ext == ".step")
            loader = &SurfaceMesh::LoadSTEP;
        if (loader)
        {
            const std::string name = MeshNameOfFile(path);
            bool imported = false;
            if (name.empty())
                Print(PRINT_ERROR, "Mesh file %s is not imported: its name is longer than a mesh name can be "
                                   "(%zu bytes).", path.c_str(), MeshKeys::kMaxNameBytes);
            else
                try
                {
                    SurfaceMesh mesh(0, name, 0);
                    // Dereferences the store, so InjectDB must have attached one before an import
                    // reaches this point.
                    imported = (mesh.*loader)(path, *m_db);
                }
                catch (const std::exception& e)
                {
                    // One file that cannot be read (memory included) does not end the job.
                    Print(PRINT_ERROR, "Mesh file %s is not imported: %s", path.c_str(), e.what());
                }
            // Once false it stays false, so one failed file decides the result although later
            // files are still imported.
            allImported = allImported && imported;
        }
        else
        {
            // A file of another kind is refused with the reason, so that the job does not end
            // as a success that added nothing.
            Print(PRINT_ERROR, "Mesh file %s is not imported: the mesh import reads FBX (.fbx), OBJ (.obj), "
                               "ngmesh (.ng) and STEP (.stp, .step) files%s",
                  path.c_str(),
                  ext == ".ngmesh" ? "; a file of the ngmesh layout (an int32 vertex count, the float32 vertices, "
                                     "then int32 triangle indices) is read when its name ends in .ng"
                  : ext.empty()    ? "; this file's name has no extension"
                                   : "");
            allImported = false;
        }
        // Refused and failed files advance the progress too. The division is only reached with at
        // least one path, so it never divides by zero.
        m_ioPercentage = float(double(i + 1) / double(paths.size()) * 100.0);
    }
    return allImported;
}

// ---- OBJ export --------------------------------------------------------------------------------

bool MeshManager::ExportMeshOBJs(const std::vector<std::string>& names, const std::vector<std::string>& paths)
{
    SetMeshIOName(std::string());
    m_ioPercentage = 0.0f;
    m_ioItemsTotal = int32_t(paths.size());
    m_ioItemsDone = 0;
    m_ioUnitsTotal = 0;
    m_ioUnitsDone = 0;
    int64_t total = 0;
    // The work is measured in text lines, one per vertex and one per triangle: a mesh of 8
    // vertices and 12 triangles adds 20. A name without a meta record adds nothing.
    for (const std::string& name : names)
    {
        MeshMeta meta;
        if (MeshRecords::GetMeta(*m_db, name, meta))
            total += int64_t(meta.vertexCount) + int64_t(meta.triangleCount);
    }
    m_ioUnitsTotal = total;
    if (names.empty())
        return true;

    int64_t done = 0;
    // One line written: progress, then the cancel request. False when the job is to stop.
    const auto lineWritten = [&]
    {
        ++done;
        m_ioUnitsDone = done;
        // With a total of 20, the fifth line gives 25 percent. The cap holds the value at 100
        // should the decoded geometry have more lines than the meta records announced.
        if (total > 0)
            m_ioPercentage = float(std::min(100.0, double(done) / double(total) * 100.0));
        if (m_ioCancel.exchange(false))
        {
            m_ioPercentage = 100.0f;
            return false;
        }
        return true;
    };
    char line[128];
    // Names and paths are paired by position, and the surplus of the longer list is ignored.
    for (size_t c = 0; c < names.size() && c < paths.size(); ++c)
    {
        m_ioItemsDone += 1;
        SetMeshIOName(FileNameOf(paths[c]));
        std::filesystem::path target(paths[c]);
        // "a.txt" becomes "a.obj", while a path without an extension is used as it is.
        if (target.has_extension())
            target.replace_extension(".obj");
        // Mode "wb" empties an existing file at once, so a job cancelled later leaves a partly
        // written file behind.
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(target.c_str(), "wb"));
        if (!file)
        {
            Print(PRINT_ERROR, "The OBJ file %s could not be opened for writing.", target.c_str());
            return false;
        }
        MeshGeometryArrays arrays;
        const MeshGeometryRecord record = MeshRecords::GetGeometry(*m_db, names[c]);
        std::string error;
        // A negative bytesPerIndex skips the decoding without a message and leaves the arrays as
        // they were constructed.
        if (record.bytesPerIndex >= 0 && !MeshRecords::DecodeGeometry(record, arrays, &error))
            Print(PRINT_ERROR, "The stored mesh %s is not exported: %s.", names[c].c_str(), error.c_str());
        const size_t words = size_t(arrays.wordsPerVertex);
        for (size_t v = 0; v < size_t(arrays.vertexCount); ++v)
        {
            float xyz[3];
            // The position is the first three floats of a vertex; the words after it are stepped
            // over by the stride. With 6 words per vertex, vertex 2 starts at word 12.
            std::memcpy(xyz, &arrays.words[v * words], sizeof(xyz));
            const int n = std::snprintf(line, sizeof(line), "v %f %f %f\n", double(xyz[0]), double(xyz[1]),
                                        double(xyz[2]));
            std::fwrite(line, 1, size_t(std::max(n, 0)), file.get());
            if (!lineWritten())
                return false;
        }
        // Generic because the 16-bit and 32-bit index arrays differ in element type. Returns false
        // only when a cancel was requested.
        const auto faces = [&](const auto& indices)
        {
            // Writing the bound as p + 2 < size avoids unsigned underflow on an empty array and
            // drops an incomplete last triangle: 7 indices give two faces.
            for (size_t p = 0; p + 2 < indices.size(); p += 3)
            {
                // OBJ counts vertices from 1, so the stored triangle 0, 1, 2 is written as "f 1 2
                // 3". Widening to 64 bits before adding 1 keeps the largest 32-bit index from
                // wrapping to 0.
                const int n = std::snprintf(line, sizeof(line), "f %" PRIu64 " %" PRIu64 " %" PRIu64 "\n",
                                            uint64_t(indices[p]) + 1, uint64_t(indices[p + 1]) + 1,
                                            uint64_t(indices[p + 2]) + 1);
                std::fwrite(line, 1, size_t(std::max(n, 0)), file.get());
                if (!lineWritten())
                    return false;
            }
            return true;
        };
        if (!(record.bytesPerIndex == 2 ? faces(arrays.indices16) : faces(arrays.indices32)))
            return false;
        // The single writes are not checked, since a failed one leaves the stream's error flag
        // set. The flush forces out buffered text, so that a full disk shows up here and not in
        // the closer, which ignores the result of fclose.
        if (std::fflush(file.get()) != 0 || std::ferror(file.get()))
        {
            Print(PRINT_ERROR, "The OBJ file %s could not be written.", target.c_str());
            return false;
        }
    }
    // Set explicitly because the line count may end below the announced total, or the total may be
    // 0, in which case lineWritten never moves the percentage.
    m_ioPercentage = 100.0f;
    return true;
}
