// The SurfaceMesh readers of model files: ngmesh, OBJ (with MTL materials and vertex colours),
// FBX (with embedded textures) and the material image stack they share. STEP is in
// surfacemesh_step.cpp. Every reader gathers one file into single position, index, colour,
// texture-coordinate and layer lists and stores them as one mesh (BuildAndStore). Files come
// from users and from elsewhere: counts and indices are checked against what the file holds.
#include "foundation/meshset/surfacemesh.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <unordered_map>

#include "foundation/meshset/objreader.h"
#include "foundation/voxels/jpegreader.h"
#include "foundation/voxels/pngreader.h"
#include "foundation/voxels/raster.h"
#include "logging.h"
#include "ofbx.h"
#include "projectfileio/dbaccessor.h"

namespace
{
// Used only as text in the log by Warn; nothing here opens it as a path.
constexpr const char* kSource = "foundation\\meshset\\surfacemesh";

// Logs a warning and then a location line. Both strings go to the format, so one with a single %s
// simply leaves the second unused. The line number is whatever the caller passes, not the position
// of the call.
void Warn(int line, const char* format, const std::string& a, const std::string& b = std::string())
{
    Print(PRINT_WARNING, format, a.c_str(), b.c_str());
    PrintFunc("File:%s\nline:%d\n", kSource, line);
}

// The whole file; false with the reason when it cannot be read or is larger than an int can
// count.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason)
{
    // Asked first because opening a folder as a stream can succeed on some systems and would then
    // fail later with a less useful reason.
    reason = SurfaceMesh::UnreadableReason(path);
    if (!reason.empty())
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        reason = std::string("it cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 on failure, which is told apart from a file that is too large. The int limit
    // matters because LoadFBX passes the size on as an int.
    if (size < 0 || size > std::streamoff(std::numeric_limits<int>::max()))
    {
        reason = size < 0 ? "its size cannot be found"
                          : "it is larger than the " + std::to_string(std::numeric_limits<int>::max()) +
                                " bytes the reader takes";
        return false;
    }
    // Finding the size left the read position at the end, so it has to go back before the read.
    in.seekg(0);
    bytes.resize(size_t(size));
    // An empty file counts as read and leaves bytes empty; rejecting it is up to the caller, as
    // LoadNGMesh does through its vertex count check.
    if (size == 0 || in.read(reinterpret_cast<char*>(bytes.data()), size))
        return true;
    reason = "it cannot be read to its end";
    return false;
}

// The result is meant to be put straight in front of a file name: "models/a.obj" gives "models/",
// while a bare "a.obj" gives an empty string, so the joined name stays relative to the working
// directory.
std::string ParentWithSeparator(const std::string& path)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string() : parent.string() + "/";
}

// A private folder for the textures an FBX file carries, removed with its content.
class PrivateFolder
{
public:
    // mkdtemp creates a folder only its owner can enter and writes the generated name over the X
    // characters, hence the writable string. When it fails, m_path stays empty, and users of
    // Path() have to check for that.
    PrivateFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumetra-fbx-XXXXXX";
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~PrivateFolder()
    {
        // The error_code form of remove_all reports a failure here instead of throwing out of a
        // destructor. The path is empty when no folder was created, and then there is nothing to
        // remove.
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// The extension of a file name found inside a file (letters and digits only, at most 8), with
// its dot; empty when it has none of that form. It chooses the image reader, never a path.
std::string SafeExtension(const std::string& name)
{
    // Both separators are searched because the name may come from another platform:
    // "C:\tex\wood.PNG" gives ".PNG". Without this step a dot in a folder name could be taken for
    // the extension.
    const size_t slash = name.find_last_of("\\/");
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot == std::string::npos || base.size() - dot - 1 == 0 || base.size() - dot - 1 > 8)
        return std::string();
    std::string ext = ".";
    for (size_t i = dot + 1; i < base.size(); ++i)
    {
        // One character of another kind discards the whole extension rather than being skipped.
        // The cast is needed because isalnum is undefined for negative char values.
        if (!std::isalnum(static_cast<unsigned char>(base[i])))
            return std::string();
        ext += base[i];
    }
    return ext;
}

// Lets a unique_ptr own an ofbx scene, which is released through its own destroy() and not with
// delete, so every return from LoadFBX frees it.
struct SceneDeleter
{
    void operator()(ofbx::Scene* scene) const
    {
        if (scene)
            scene->destroy();
    }
};
} // namespace

// ---- refusals -----------------------------------------------------------------------------------

bool SurfaceMesh::Refuse(const char* kind, const std::string& reason) const
{
    // The result is false in every case, so a reader can log the reason and fail in one return
    // statement.
    Print(PRINT_ERROR, "%s file %s is not imported: %s.", kind, m_name.c_str(), reason.c_str());
    return false;
}

// An empty result means only that the path exists and is not a folder. Permission to read is not
// tested, so opening the file can still fail and needs its own check.
std::string SurfaceMesh::UnreadableReason(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return std::string("it cannot be read (") + std::strerror(errno) + ")";
    if (S_ISDIR(info.st_mode))
        return "it is a folder, not a file";
    return std::string();
}

// ---- ngmesh ------------------------------------------------------------------------------------

bool SurfaceMesh::LoadNGMesh(const std::string& path, ProjectIO::DBAccessor& db)
{
    // The layout is an int32 vertex count N, then N times three floats, then int32 indices up to
    // the end of the file. The index count is not stored but follows from the file size.
    m_vertexCount = 0;
    m_indexCount = 0;
    std::vector<uint8_t> bytes;
    if (std::string reason; !ReadWholeFile(path, bytes, reason))
    {
        Warn(464, "Error reading ngmesh file: %s", m_name);
        return Refuse("ngmesh", reason);
    }
    // Starting at -1 makes a file shorter than four bytes fail the check below without a case of
    // its own.
    int32_t n = -1;
    if (bytes.size() >= 4)
        std::memcpy(&n, bytes.data(), 4);
    // The vertex count must be backed by the file: 4 + 12 N bytes at least.
    if (n < 0 || uint64_t(n) * 12 + 4 > bytes.size())
    {
        Print(PRINT_ERROR, "ngmesh file %s: its vertex count %d is not backed by its %zu bytes.", m_name.c_str(), n,
              bytes.size());
        return false;
    }
    // The check above guarantees that this subtraction cannot wrap. A 76-byte file with N = 4
    // leaves 76 - 48 - 4 = 24 bytes, so 6 indices; one to three stray bytes at the end vanish in
    // the division.
    const size_t m = (bytes.size() - size_t(n) * 12 - 4) / 4;
    if (m > size_t(std::numeric_limits<int32_t>::max()))
    {
        Print(PRINT_ERROR, "ngmesh file %s holds more indices than a mesh can.", m_name.c_str());
        return false;
    }
    std::vector<glm::vec3> positions(static_cast<size_t>(n));
    for (size_t i = 0; i < positions.size(); ++i)
    {
        float xyz[3];
        std::memcpy(xyz, bytes.data() + 4 + i * 12, 12);
        // Coordinates are scaled by 0.125 on the way in. The OBJ and FBX readers take theirs
        // unscaled.
        positions[i] = glm::vec3(xyz[0], xyz[1], xyz[2]) * 0.125f;
    }
    // Rounds down to full triangles: 7 indices keep 6.
    const size_t whole = m - m % 3;
    if (whole != m)
        Print(PRINT_WARNING, "ngmesh file %s ends in a partial triangle, which is left out.", m_name.c_str());
    // From here on every way out has to call FreeGeometryArrays.
    uint32_t* indices = AllocateIndices32(int32_t(whole));
    const uint8_t* at = bytes.data() + 4 + size_t(n) * 12;
    for (size_t i = 0; i < whole; ++i)
    {
        int32_t index = 0;
        // Read as signed, so a negative value is caught by the range check instead of turning into
        // a huge unsigned index.
        std::memcpy(&index, at + i * 4, 4);
        if (index < 0 || index >= n)
        {
            Print(PRINT_ERROR, "ngmesh file %s: index %d of entry %zu names no vertex (%d vertices).",
                  m_name.c_str(), index, i, n);
            // The index array is only partly filled at this point, so it is released and its count
            // cleared before the call fails.
            FreeGeometryArrays();
            m_indexCount = 0;
            return false;
        }
        indices[i] = uint32_t(index);
    }
    // Set only after every index has been checked against n. The empty lists passed below and the
    // two cleared flags agree that this format brings no colours, texture coordinates or layers.
    m_vertexCount = n;
    m_coloured = m_textured = false;
    const bool stored = BuildAndStore(db, positions, {}, {}, {});
    FreeGeometryArrays();
    return stored;
}

// ---- OBJ ---------------------------------------------------------------------------------------

bool SurfaceMesh::LoadOBJ(const std::string& path, ProjectIO::DBAccessor& db)
{
    // Works in stages: parse the file, merge equal corners into vertices while filling the
    // indices, gather the attributes of each vertex, store the mesh, then look for the material
    // images. The later stages rely on the indices and vertices keeping the order of the file's
    // corners.
    m_vertexCount = 0;
    m_indexCount = 0;
    const std::string folder = ParentWithSeparator(path);
    ObjReader::File file;
    std::string error = UnreadableReason(path);
    if (!error.empty())
    {
        Warn(238, "Error reading OBJ file: %s ; %s", m_name, error);
        return Refuse("OBJ", error);
    }
    if (!ObjReader::Read(path, folder, file, error))
    {
        Warn(238, "Error reading OBJ file: %s ; %s", m_name, error);
        Print(PRINT_ERROR, "OBJ file %s is not imported: %s", m_name.c_str(), error.c_str());
        return false;
    }
    // The material lookups that failed (a "usemtl" the MTL files do not define, an MTL file that
    // cannot be read): the faces are imported without that material, and the log says so.
    for (size_t at = 0; at < file.warning.size();)
    {
        // When no newline is left, find gives npos and min turns it into the end of the text; at
        // then moves past the end and the loop stops. Empty lines print nothing.
        const size_t next = std::min(file.warning.find('\n', at), file.warning.size());
        if (next > at)
            Print(PRINT_WARNING, "OBJ file %s: %s", m_name.c_str(), file.warning.substr(at, next - at).c_str());
        at = next + 1;
    }
    if (file.nonFiniteFaces > 0)
        Print(PRINT_WARNING, "OBJ file %s: %llu faces are left out: a corner's position or texture coordinate is "
                             "not a finite number (NaN, infinite or beyond float range).",
              m_name.c_str(), static_cast<unsigned long long>(file.nonFiniteFaces));
    if (file.fannedFaces > 0)
        Print(PRINT_INFO, "OBJ file %s: %llu polygons of more than %zu corners are cut into fans from their "
                          "first corner.",
              m_name.c_str(), static_cast<unsigned long long>(file.fannedFaces), ObjReader::kMaxClippedCorners);
    if (file.triangleCount == 0)
    {
        // Nothing to store: the call fails with the reason rather than as a success that added nothing.
        Print(PRINT_ERROR, "OBJ file %s is not imported: it holds no faces%s.", m_name.c_str(),
              file.nonFiniteFaces > 0 ? " that can be stored (every face has a corner that is not a finite number)" : "");
        return false;
    }
    const size_t fileUvs = file.uvs.size() / 2;

    // One vertex per distinct (position, texture coordinate) pair of each shape, in the order the
    // shape's corners first name it; the shapes' vertices follow one another. A position's first
    // pair is found through its slot, the few further pairs of one position through a map.
    const size_t fileVertices = file.positions.size() / 3;
    // shapeEnds holds running triangle totals: shapes of 2 and 3 triangles give 2 and 5, so the
    // second shape starts at corner 6.
    const size_t shapes = file.shapeEnds.size();
    const size_t totalIndices = file.triangleCount * 3;
    if (totalIndices > size_t(std::numeric_limits<int32_t>::max()))
    {
        Print(PRINT_ERROR, "OBJ file %s holds more vertices than a mesh can.", m_name.c_str());
        return false;
    }
    uint32_t* indices = AllocateIndices32(int32_t(totalIndices));
    // Above 65534 indices the index array is stored 32-bit whatever the indices: its pieces are
    // compressed on other threads while the next ones are made.
    std::optional<MeshRecords::PieceCompressor> indexCompression;
    size_t nextFilled = std::numeric_limits<size_t>::max(); // the corner count that fills the next piece
    if (totalIndices > 65534)
    {
        indexCompression.emplace(indices, totalIndices * 4);
        // NextPieceEnd counts bytes while the loop counts corners of 4 bytes each. Rounding up
        // makes sure the piece is complete: an end at byte 1000 needs 250 corners, one at byte
        // 1001 needs 251.
        nextFilled = (indexCompression->NextPieceEnd() + 3) / 4;
    }
    // For each file position, stamp names the last shape that used it, slot the vertex it got
    // there, counted from the shape's start, and slotUv the texture coordinate of that vertex. A
    // slot is valid only while its stamp is the current shape's, so nothing has to be cleared
    // between shapes.
    std::vector<uint32_t> stamp(fileVertices, 0), slot(fileVertices, 0);
    std::vector<int32_t> slotUv(fileVertices, -1);
    std::vector<ObjReader::Corner> vertices; // of all shapes
    // Only a first guess: positions with several texture coordinates, or used by several shapes,
    // make the list longer.
    vertices.reserve(fileVertices);
    std::vector<size_t> shapeVertexEnds(shapes);
    // A shape is coloured when every vertex it uses gave a colour; a file without any gives none.
    std::vector<uint8_t> shapeColoured(shapes, file.colouredVertices > 0 ? 1 : 0);
    // Holds for the whole file: a single vertex without a usable texture coordinate makes the mesh
    // untextured.
    bool textured = true;
    size_t shape = 0, offset = 0, corner = 0;
    std::unordered_map<uint64_t, uint32_t> more;
    for (const ObjReader::File::Triangles& piece : file.pieces)
        for (const ObjReader::Corner& c : piece.corners)
        {
            // The shape ends where its triangles do (shapes hold at least one).
            if (corner == 3 * file.shapeEnds[shape])
            {
                // Closes the finished shape and starts the next. The map must be emptied because
                // its values count from the old offset; the stamps go stale by themselves as the
                // shape number changes. The last shape has no following corner and is closed after
                // the loop.
                shapeVertexEnds[shape++] = vertices.size();
                offset = vertices.size();
                more.clear();
            }
            // Shape 0 gets stamp 1, so the initial 0 means that no shape has used the position
            // yet.
            const uint32_t shapeStamp = uint32_t(shape + 1);
            const size_t position = size_t(c.position);
            // A texture coordinate index outside the file's list is treated like a missing one, so
            // a uv of 0 or more can be used for lookup later without another check.
            const int32_t uv = c.uv >= 0 && size_t(c.uv) < fileUvs ? c.uv : -1;
            uint32_t index = 0;
            bool added = false;
            // Corners (5,1), (5,2), (5,1), (5,2) as the first of a shape show the three cases: the
            // first takes the slot as vertex 0, the second differs in uv and enters the map as
            // vertex 1, the third matches the slot and gives 0, and the fourth finds 1 in the map.
            if (stamp[position] != shapeStamp)
            {
                stamp[position] = shapeStamp;
                slotUv[position] = uv;
                slot[position] = index = uint32_t(vertices.size() - offset);
                added = true;
            }
            else if (slotUv[position] == uv)
                index = slot[position];
            else
            {
                // Position in the high half, uv in the low half. The cast to 32 bits keeps a uv of
                // -1 from being sign-extended over the position bits.
                const uint64_t key = uint64_t(position) << 32 | uint32_t(uv);
                // emplace leaves an existing entry alone, so index is the earlier vertex for a
                // known pair; fresh tells whether a new vertex has to be appended.
                const auto [it, fresh] = more.emplace(key, uint32_t(vertices.size() - offset));
                index = it->second;
                added = fresh;
            }
            if (added)
            {
                vertices.push_back({int32_t(position), uv});
                textured = textured && uv >= 0;
                // Once a vertex without a colour clears the flag, it stays 0 for the rest of the
                // shape.
                if (shapeColoured[shape])
                    shapeColoured[shape] = file.hasColour[position];
            }
            // Stored indices count from the start of the whole mesh, so the shape's offset is
            // added here.
            indices[corner++] = uint32_t(offset) + index;
            if (corner >= nextFilled)
            {
                // Hands the filled bytes to the compressing threads, so indices before corner must
                // not change after this call. Without a compressor nextFilled stays at its maximum
                // and this branch is not reached; the same maximum stops further requests once the
                // last corner is written.
                indexCompression->Filled(corner * 4);
                nextFilled = corner < totalIndices ? (indexCompression->NextPieceEnd() + 3) / 4
                                                   : std::numeric_limits<size_t>::max();
            }
        }
    if (shapes > 0)
        shapeVertexEnds[shape] = vertices.size();
    // The number of distinct pairs is known only after the loop, so the limit of 268435455
    // vertices is tested here.
    if (vertices.size() > size_t(std::numeric_limits<int32_t>::max() / 8))
    {
        Print(PRINT_ERROR, "OBJ file %s holds more vertices than a mesh can.", m_name.c_str());
        indexCompression.reset(); // its threads read the indices
        FreeGeometryArrays();
        return false;
    }
    const size_t totalVertices = vertices.size();
    textured = textured && totalVertices > 0;
    m_textured = textured;
    if (textured)
        Print(PRINT_INFO, "Texture mapping found.");
    std::vector<glm::vec3> positions(totalVertices);
    std::vector<glm::vec2> uvs(textured ? totalVertices : 0);
    const std::vector<tinyobj::material_t>& materials = file.materials;
    Print(PRINT_INFO, "Has %d materials.", int(materials.size()));
    // With two or more materials, each vertex takes the material of the last face that uses it.
    std::vector<uint8_t> layers(materials.size() > 1 ? totalVertices : 0, 0);
    // The indices were written in the order of the pieces' corners, so i steps through them three
    // per face without any lookup. A later face overwrites the layer of a vertex it shares with an
    // earlier one.
    for (size_t p = 0, i = 0; !layers.empty() && p < file.pieces.size(); ++p)
        for (const int32_t material : file.pieces[p].materials)
            for (int k = 0; k < 3; ++k)
                layers[indices[i++]] = uint8_t(material & 0xFF);
    // The colours are gathered only when a shape has them (shapes without stay white).
    m_coloured = false;
    // v is the first vertex of shape s and moves on to that shape's end together with s. A shape
    // without vertices therefore cannot make the mesh count as coloured.
    for (size_t s = 0, v = 0; s < shapes; v = shapeVertexEnds[s++])
        m_coloured = m_coloured || (shapeColoured[s] && shapeVertexEnds[s] > v);
    std::vector<std::array<uint8_t, 3>> colours(m_coloured ? totalVertices : 0, std::array<uint8_t, 3>{255, 255, 255});
    // v runs on across the shapes and is not reset, because their vertices lie one after another.
    // The test for colour needs v while it still stands at the shape's first vertex.
    for (size_t s = 0, v = 0; s < shapes; ++s)
    {
        const bool coloured = shapeColoured[s] && shapeVertexEnds[s] > v;
        for (; v < shapeVertexEnds[s]; ++v)
        {
            const auto [position, uv] = vertices[v];
            const size_t p = size_t(position) * 3;
            positions[v] = glm::vec3(file.positions[p], file.positions[p + 1], file.positions[p + 2]);
            if (coloured)
                colours[v] = file.colours[size_t(position)];
            // uv may be -1 in an untextured mesh; textured being true guarantees that every vertex
            // has a valid one.
            if (textured)
                uvs[v] = glm::vec2(file.uvs[size_t(uv) * 2], file.uvs[size_t(uv) * 2 + 1]);
        }
    }
    m_vertexCount = int32_t(totalVertices);
    // The compressor is only lent to this call and exists just for index arrays above the 32-bit
    // threshold; otherwise a null pointer is passed.
    const bool stored = BuildAndStore(db, positions, colours, uvs, layers, indexCompression ? &*indexCompression : nullptr);
    indexCompression.reset(); // its threads read the indices
    FreeGeometryArrays();

    // The mesh is already in the project from here on, so trouble with its images no longer turns
    // the import into a failure.
    if (materials.empty() || !stored)
        return stored;
    std::vector<std::string> images;
    for (const tinyobj::material_t& material : materials)
    {
        if (material.diffuse_texname.empty())
            continue;
        const std::string image = folder + material.diffuse_texname;
        std::error_code ignored;
        if (std::filesystem::is_regular_file(image, ignored))
        {
            images.push_back(image);
            Print(PRINT_INFO, "Image file %s found", material.diffuse_texname.c_str());
        }
    }
    LoadMaterialImages(images, db);
    return true;
}

// ---- FBX ---------------------------------------------------------------------------------------

bool SurfaceMesh::LoadFBX(const std::string& path, ProjectIO::DBAccessor& db)
{
    // Totals over all meshes are taken first, to check the limits and decide on textures before
    // anything is allocated. The meshes are then appended one by one to shared lists, with
    // vertexOffset and indexOffset marking where each begins. Textures are kept for the whole file
    // or not at all.
    m_vertexCount = 0;
    m_indexCount = 0;
    std::vector<uint8_t> bytes;
    if (std::string reason; !ReadWholeFile(path, bytes, reason))
    {
        Warn(529, "Error reading FBX file: %s", m_name);
        return Refuse("FBX", reason);
    }
    // Triangulation is requested from the library, which lets the loop over the faces take three
    // corners at a time.
    std::unique_ptr<ofbx::Scene, SceneDeleter> scene(
        ofbx::LoadScene(bytes.data(), int(bytes.size()), ofbx::LOAD_TRIANGULATE, nullptr, nullptr));
    // Swapping with an empty vector gives the memory back at once, which clear() would not do. The
    // scene is used after this point, so nothing below may refer to bytes.
    std::vector<uint8_t>().swap(bytes);
    if (!scene)
    {
        const char* error = ofbx::getError();
        return Refuse("FBX", error && *error ? error : "the FBX reader gave no reason");
    }
    // The reader's warnings are text arrays whose declared count is not what they hold: such a
    // file is damaged, and what it holds is not what it says.
    if (std::string warning = ofbx::getWarning(); !warning.empty())
    {
        // Makes one log line of the warnings: trailing newlines are dropped and inner ones become
        // semicolons.
        while (!warning.empty() && warning.back() == '\n')
            warning.pop_back();
        for (char& c : warning)
            if (c == '\n')
                c = ';';
        Print(PRINT_ERROR, "FBX file %s is not imported: %s", m_name.c_str(), warning.c_str());
        return false;
    }
    // Meshes without a connected geometry carry nothing to import.
    std::vector<const ofbx::Mesh*> meshes;
    for (int m = 0; m < scene->meshCount(); ++m)
        if (const ofbx::Mesh* mesh = scene->mesh(m); mesh && mesh->geometry())
            meshes.push_back(mesh);
    size_t totalIndices = 0, totalVertices = 0, uvCount = 0;
    for (const ofbx::Mesh* mesh : meshes)
    {
        const ofbx::Geometry* geometry = mesh->geometry();
        totalIndices += size_t(geometry->indexCount());
        totalVertices += size_t(geometry->vertexCount());
        if (geometry->uvs(0))
            uvCount += 2 * size_t(geometry->vertexCount());
    }
    if (totalVertices > size_t(std::numeric_limits<int32_t>::max() / 8) ||
        totalIndices > size_t(std::numeric_limits<int32_t>::max()))
    {
        Print(PRINT_ERROR, "FBX file %s holds more vertices than a mesh can.", m_name.c_str());
        return false;
    }
    // The sums match only when every geometry that has vertices also has texture coordinates: 100
    // vertices with and 50 without give 200 against 300. The vertex loop relies on this when it
    // reads meshUvs without a null check.
    bool textured = totalVertices > 0 && uvCount == 2 * totalVertices;
    std::vector<uint8_t> layers;
    std::vector<glm::vec2> uvs;
    if (textured)
    {
        layers.assign(totalVertices, 0);
        Print(PRINT_INFO, "Mesh materials found.");
        uvs.reserve(totalVertices);
    }
    // Sized for all indices in the file, an upper bound that is cut down after triangles have been
    // dropped.
    uint32_t* indices = AllocateIndices32(int32_t(totalIndices));
    std::vector<glm::vec3> positions;
    positions.reserve(totalVertices);
    // Counts materials across all meshes and is not reset for each mesh.
    uint8_t layer = 0;
    std::vector<std::string> extracted;
    // Has to live until the function returns: LoadMaterialImages reads the extracted files at the
    // very end, and the destructor deletes them.
    PrivateFolder folder;

    // Vertices whose position (or, while textured, texture coordinate) is not a finite number
    // are left out with the triangles that use them.
    uint64_t nonFiniteVertices = 0, droppedTriangles = 0;
    // Maps each vertex of the current geometry to its place among the kept ones, or to -1. If
    // vertex 1 of four is dropped, the entries are 0, -1, 1, 2.
    std::vector<int64_t> kept;
    size_t vertexOffset = 0, indexOffset = 0;
    for (size_t m = 0; m < meshes.size(); ++m)
    {
        const ofbx::Mesh& mesh = *meshes[m];
        const ofbx::Geometry& geometry = *mesh.geometry();
        const int vertexCount = geometry.vertexCount();
        const ofbx::Vec3* vertices = geometry.vertices();
        const ofbx::Vec2* meshUvs = geometry.uvs(0);
        kept.assign(size_t(std::max(vertexCount, 0)), -1);
        size_t keptCount = 0;
        for (int v = 0; v < vertexCount; ++v)
        {
            // Finiteness is tested after the conversion to float, because a finite value such as
            // 1e300 is beyond float range and has to be caught too.
            const glm::vec3 p(float(vertices[v].x), float(vertices[v].y), float(vertices[v].z));
            // The zero used without textures passes the finite test, so only the position decides
            // then.
            const glm::vec2 uv = textured ? glm::vec2(float(meshUvs[v].x), float(meshUvs[v].y)) : glm::vec2(0.0f);
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || !std::isfinite(uv.x) ||
                !std::isfinite(uv.y))
            {
                ++nonFiniteVertices;
                continue;
            }
            kept[size_t(v)] = int64_t(keptCount++);
            positions.push_back(p);
            if (textured)
                uvs.push_back(uv);
        }
        const int* faces = geometry.faceIndices();
        const int indexCount = geometry.indexCount();
        for (int j = 0; j < indexCount; j += 3)
        {
            // Keeps the reads inside the index list when its length is not a multiple of three.
            const int corners = std::min(3, indexCount - j);
            uint32_t triangle[3] = {0, 0, 0};
            bool usable = true;
            for (int k = 0; k < corners; ++k)
            {
                const int e = faces[j + k];
                // FBX marks the last corner of a polygon by storing -(v + 1), so -8 stands for
                // vertex 7. The wider type keeps the negation of the smallest int from
                // overflowing.
                const int64_t local = e < 0 ? -int64_t(e) - 1 : int64_t(e);
                if (local >= vertexCount)
                {
                    Print(PRINT_ERROR, "FBX file %s: a face names a vertex its geometry does not have.",
                          m_name.c_str());
                    FreeGeometryArrays();
                    return false;
                }
                // One dropped corner makes the whole triangle unusable. The zeros then put into
                // triangle are only fillers, as such a triangle is not copied.
                usable = usable && kept[size_t(local)] >= 0;
                triangle[k] = uint32_t(usable ? size_t(kept[size_t(local)]) + vertexOffset : 0);
            }
            if (!usable)
            {
                ++droppedTriangles;
                continue;
            }
            // Written at indexOffset and not at j, so dropped triangles leave no gaps.
            std::copy(triangle, triangle + corners, indices + indexOffset);
            indexOffset += size_t(corners);
        }
        for (int k = 0; textured && k < std::min(mesh.materialCount(), 4); ++k)
        {
            // The range covers keptCount vertices, since dropped ones have no entry in the shared
            // lists.
            std::fill(layers.begin() + std::ptrdiff_t(vertexOffset),
                      layers.begin() + std::ptrdiff_t(vertexOffset + keptCount), layer);
            // Raised before the image is written, so the first file is named material_1 although
            // its vertices carry layer 0. Leaving the loop after this step makes layer larger than
            // the number of extracted files, which the end of the function tests.
            ++layer;
            const ofbx::Material* material = mesh.material(k);
            const ofbx::Texture* texture = material ? material->texture(ofbx::Material::DIFFUSE) : nullptr;
            if (!texture)
            {
                Print(PRINT_INFO, "Texture image not embedded; Importing without textures.");
                textured = false;
                break;
            }
            const ofbx::ValueRange data = texture->embeddedData();
            // The write below skips the first four bytes of the embedded data, so a shorter range
            // cannot be used.
            if (!data.begin || data.end - data.begin < 4)
            {
                Print(PRINT_INFO, "Texture image corrupted (%d, %d); Importing without textures.", int(m), k);
                textured = false;
                break;
            }
            char name[1024] = {};
            texture->relativeFileName().copyString(name, sizeof(name));
            if (!name[0])
                texture->fileName().copyString(name, sizeof(name));
            // The name inside the file chooses only the image kind: the image is written under a
            // generated name into this import's private folder.
            const std::string target = folder.Path().empty()
                                           ? std::string()
                                           : folder.Path() + "/material_" + std::to_string(int(layer)) +
                                                 SafeExtension(name);
            std::ofstream out;
            if (!target.empty())
                out.open(target, std::ios::binary | std::ios::trunc);
            // A stream that was never opened still tests true here. Writing image bytes to it then
            // sets its error state, so the test after the write covers a missing folder as well as
            // a failed open or write.
            if (out)
                out.write(reinterpret_cast<const char*>(data.begin + 4), std::streamsize(data.end - data.begin - 4));
            if (!out)
            {
                Print(PRINT_INFO, "Failed to extract texture image %s : %d; Importing without textures.", name,
                      int(layer));
                textured = false;
                break;
            }
            // Closing flushes the image to disk before LoadMaterialImages opens it by name.
            out.close();
            extracted.push_back(target);
            Print(PRINT_INFO, "Texture image %d extracted to %s", int(layer), name);
        }
        // Also drops what earlier meshes contributed, so the lists never cover only part of the
        // vertices. With textured false, later meshes add nothing to them.
        if (!textured)
        {
            uvs.clear();
            layers.clear();
        }
        // Advances by the kept vertices only, to stay equal to positions.size().
        vertexOffset += keptCount;
    }
    if (nonFiniteVertices > 0)
        Print(PRINT_WARNING, "FBX file %s: %llu vertices are not finite numbers (NaN, infinite or beyond float "
                             "range); they and the %llu triangles that use them are left out.",
              m_name.c_str(), static_cast<unsigned long long>(nonFiniteVertices),
              static_cast<unsigned long long>(droppedTriangles));
    if (indexOffset == 0)
    {
        Print(PRINT_ERROR, "FBX file %s is not imported: %s", m_name.c_str(),
              droppedTriangles > 0 ? "it holds no faces that can be stored (every face has a corner that is not a "
                                     "finite number)"
                                   : "it holds no faces");
        FreeGeometryArrays();
        return false;
    }
    m_indexCount = int32_t(indexOffset);
    m_indices32.resize(indexOffset);
    // layers was sized for all vertices up front, while positions and uvs grew only with kept
    // ones; trimming brings it to the same length.
    if (!layers.empty())
        layers.resize(vertexOffset);
    m_vertexCount = int32_t(vertexOffset);
    m_textured = textured;
    m_coloured = false;
    const bool stored = !meshes.empty() && BuildAndStore(db, positions, {}, uvs, layers);
    FreeGeometryArrays();
    // The counts differ when the material loop stopped early, and then the images extracted before
    // that are not used either.
    if (stored && extracted.size() == size_t(layer))
        LoadMaterialImages(extracted, db);
    return stored;
}

// ---- material images ---------------------------------------------------------------------------

void SurfaceMesh::LoadMaterialImages(const std::vector<std::string>& paths, ProjectIO::DBAccessor& db)
{
    // Combines the images into one raster with one z slice per path, in the order of paths, then
    // packs, encodes and stores it under the mesh's name. A decoding failure of the first image
    // ends the call; one of a later image only leaves its slice empty.
    if (paths.empty())
    {
        Print(PRINT_INFO, "Image files not found, aborting");
        return;
    }
    std::vector<std::unique_ptr<IReader>> readers;
    glm::ivec2 largest(0);
    for (const std::string& path : paths)
    {
        const size_t dot = path.find_last_of('.');
        std::string ext = dot == std::string::npos ? std::string() : path.substr(dot);
        // Trailing blanks and capitals must not hide a known kind: ".PNG " becomes ".png". An
        // extension that is still unknown, on whichever path, ends the call with nothing stored.
        while (!ext.empty() && (ext.back() == ' ' || ext.back() == '\t'))
            ext.pop_back();
        for (char& c : ext)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".png")
        {
            auto reader = std::make_unique<PNGReader>();
            reader->OpenFiles({path});
            readers.push_back(std::move(reader));
        }
        else if (ext == ".jpg" || ext == ".jpeg")
        {
            auto reader = std::make_unique<JPEGReader>();
            reader->OpenFiles({path});
            readers.push_back(std::move(reader));
        }
        else
            return;
        const size_t slash = path.find_last_of("\\/");
        Print(PRINT_INFO, "Image file %s decoded", (slash == std::string::npos ? path : path.substr(slash + 1)).c_str());
        const glm::ivec3 size = readers.back()->GetSize();
        // The maximum is taken for each axis on its own: 100 x 300 and 200 x 50 give 200 x 300.
        largest = glm::max(largest, glm::ivec2(size.x, size.y));
    }
    const glm::ivec3 firstSize = readers[0]->GetSize();
    // The first image is decoded ahead of the others because its data type sets that of the stack.
    // When it is the only one, it is stored at its own size.
    Raster stack = readers[0]->ReadBlock(glm::ivec3(0), glm::ivec3(firstSize.x, firstSize.y, 1), 0);
    if (!stack.Valid())
    {
        Print(PRINT_ERROR, "Material image %s could not be decoded; no material is stored.", paths[0].c_str());
        return;
    }
    if (readers.size() > 1)
    {
        // Rounds the common width up to a multiple of four: 201 becomes 204 and 200 stays. The
        // height is not rounded.
        const int width = (largest.x + 3) / 4 * 4;
        // Keeps the first image at hand while stack is replaced, so it is not decoded a second
        // time.
        const Raster first = stack;
        stack = Raster::ConstructEmpty(first.GetDataType(), glm::ivec3(width, largest.y, int(readers.size())));
        if (!stack.Valid())
        {
            Print(PRINT_ERROR, "The material images are too large to stack; no material is stored.");
            return;
        }
        for (size_t i = 0; i < readers.size(); ++i)
        {
            const glm::ivec3 size = readers[i]->GetSize();
            const Raster image = i == 0 ? first : readers[i]->ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0);
            // All slices share one raster, so an image with another number of bytes per voxel
            // cannot go in. Skipping it with continue leaves the following images at their own
            // slice numbers.
            if (!image.Valid() || image.GetBytesPerVoxel() != stack.GetBytesPerVoxel())
            {
                Print(PRINT_WARNING, "Material image %s is left empty: it could not be decoded or is of another kind "
                                     "than the first.", paths[i].c_str());
                continue;
            }
            // Each image is fitted to the full slice whatever its own size, so its proportions may
            // change.
            stack.PlaceResized(image, glm::ivec3(0, 0, int(i)), glm::ivec3(width, largest.y, 1));
        }
        Print(PRINT_INFO, "material texture images combined");
    }
    // The texture is uploaded with rows packed: the raster's 4-byte row padding is left out.
    const glm::ivec3 size = stack.GetSize();
    const size_t row = stack.GetScanLineSize();
    std::vector<uint8_t> packed(row * size_t(size.y) * size_t(size.z));
    // Rows follow one another without gaps, slice after slice: with 100 rows of 600 bytes, row 2
    // of slice 1 starts at 102 * 600 = 61200.
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            std::memcpy(&packed[(size_t(z) * size_t(size.y) + size_t(y)) * row], stack.GetScanLinePtr(y, z), row);
    MeshMaterial material;
    material.dataType = int32_t(stack.GetDataType());
    material.sizeX = size.x;
    material.sizeY = size.y;
    material.sizeZ = size.z;
    material.image = MeshRecords::EncodeMaterialImage(packed.data(), packed.size());
    // Read back only to choose the log text: a leading -1 in the encoded image means it was kept
    // uncompressed.
    int32_t stored = 0;
    if (material.image.size() >= 4)
        std::memcpy(&stored, material.image.data(), 4);
    Print(PRINT_INFO, stored == -1 ? "Compression not required" : "Material texture compressed");
    // The mesh's previous material is removed only now, after the new image has been decoded and
    // encoded, so the earlier returns leave it in place.
    const std::string key = MeshKeys::Key(MeshKeys::kMaterial, m_name);
    if (!key.empty())
        db.Delete(key.c_str());
    if (!MeshRecords::PutMaterial(db, m_name, material))
    {
        Print(PRINT_ERROR, "The material of mesh %s could not be stored.", m_name.c_str());
        return;
    }
    Print(PRINT_INFO, "All materials saved in project data.");
}
