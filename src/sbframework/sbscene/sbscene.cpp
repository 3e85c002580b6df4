/*
 * Turns a model file into a node tree in two stages. TableReader first reads the tables in file
 * order into the scene's maps and hands back the scene text; TreeBuilder then walks the parsed XML
 * and looks up geometries, bindings and descriptions in those maps, so they must be filled before
 * the walk starts. Load guards both stages: a refused table, too many proxies or an exception
 * clears the maps and yields a bare root. Transforms are read through ReadNumber, which advances
 * the caller's text pointer, so the order of its calls decides which number lands where.
 */
#include "sbframework/sbscene/sbscene.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include <glm/gtc/matrix_transform.hpp>
#include <pugixml.hpp>

#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbscene/sbmesh.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbsourcename.h"

namespace
{

// Fewest bytes of the records, used to bound entry counts by the bytes left.
constexpr uint64_t kStringMinBytes = 4;
// Five floats, the length field of an empty texture string and the int32 kind: 20 + 4 + 4 = 28
// bytes.
constexpr uint64_t kChannelRecordBytes = 5 * 4 + kStringMinBytes + 4;
// Ten channels and the header value: 10 * 28 + 4 = 284 bytes.
constexpr uint64_t kDescriptionRecordBytes = SB::MaterialDesc::kChannelCount * kChannelRecordBytes + 4;
constexpr uint64_t kMeshRecordMinBytes = 36;
constexpr uint64_t kMeshPartMinBytes = kMeshRecordMinBytes + kStringMinBytes;

// Reads the tables of a model file, checking every count and length against the bytes left.
// The first failure is kept (with the offset where it happened) and every later read fails.
class TableReader
{
public:
    explicit TableReader(const SB::FileHandle& file) : m_file(file), m_size(file.GetSize()) {}

    // The error text doubles as the failure flag. Fail appends an offset to each reason, so the
    // text cannot be empty after a failure.
    bool Failed() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }

    // Returns false so that a read can end with "return Fail(...)". The format attribute counts
    // the implicit this as argument 1, hence 2 and 3.
    __attribute__((format(printf, 2, 3))) bool Fail(const char* format, ...)
    {
        if (Failed())
            return false;
        // A longer reason, for example one quoting a long geometry id, is cut off by vsnprintf and
        // stays terminated.
        char reason[512];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(reason, sizeof reason, format, arguments);
        va_end(arguments);
        char where[64];
        std::snprintf(where, sizeof where, " at offset %zu", m_start);
        m_error = std::string(reason) + where;
        return false;
    }

    uint64_t BytesLeft() const
    {
        // A position past the end gives 0; the unsigned subtraction would otherwise wrap to a huge
        // number.
        const size_t position = m_file.Tell();
        return position < m_size ? m_size - position : 0;
    }

    bool ReadInt(int32_t& value, const char* what)
    {
        if (Failed())
            return false;
        // Recorded before reading, so that a later Fail in ReadCount or ReadString still names the
        // offset of the count or length field and not the position after it.
        m_start = m_file.Tell();
        if (BytesLeft() < 4 || !m_file.ReadInt(value))
            return Fail("%s: needs 4 bytes, %" PRIu64 " left", what, BytesLeft());
        return true;
    }

    bool ReadFloat(float& value, const char* what)
    {
        if (Failed())
            return false;
        m_start = m_file.Tell();
        if (BytesLeft() < 4 || !m_file.ReadFloat(value))
            return Fail("%s: needs 4 bytes, %" PRIu64 " left", what, BytesLeft());
        return true;
    }

    // A count of entries of at least entryBytes each, which must fit in the bytes left.
    bool ReadCount(int32_t& count, uint64_t entryBytes, const char* what)
    {
        if (!ReadInt(count, what))
            return false;
        // Must come before the cast below, which would turn -1 into an enormous unsigned value.
        if (count < 0)
            return Fail("%s: negative count %d", what, count);
        // The product is formed in 64 bits, where an int32 count times these small record sizes
        // cannot overflow. A string table count of 100 needs at least 100 * 8 = 800 bytes; with
        // 500 left it is refused before a caller reserves memory or starts its loop.
        if (static_cast<uint64_t>(count) * entryBytes > BytesLeft())
            return Fail("%s: %d entries need at least %" PRIu64 " bytes, %" PRIu64 " left", what, count,
                        static_cast<uint64_t>(count) * entryBytes, BytesLeft());
        return true;
    }

    bool ReadString(std::string& text, const char* what)
    {
        int32_t length = 0;
        if (!ReadInt(length, what))
            return false;
        if (length < 0)
            return Fail("%s: negative length %d", what, length);
        if (static_cast<uint64_t>(length) > BytesLeft())
            return Fail("%s: length %d, %" PRIu64 " bytes left", what, length, BytesLeft());
        // Allocates only now that the length is known to fit in the bytes left, so a damaged
        // length cannot request more memory than the file has data.
        text.assign(static_cast<size_t>(length), '\0');
        if (length > 0 && !m_file.Read(&text[0], text.size()))
            return Fail("%s: short read", what);
        return true;
    }

    bool ReadStringMap(std::map<std::string, std::string>& map, const char* what)
    {
        int32_t count = 0;
        if (!ReadCount(count, 2 * kStringMinBytes, what))
            return false;
        for (int32_t i = 0; i < count; ++i)
        {
            std::string key, value;
            if (!ReadString(key, what) || !ReadString(value, what))
                return false;
            map[key] = std::move(value);
        }
        return true;
    }

    bool ReadDescription(SB::MaterialDesc& description)
    {
        // Records are stored in a different order from the channel indices: the first one read
        // fills channel 1, the second channel 2, the third channel 0.
        for (int stored : SB::Scene::kStoredChannelOrder)
        {
            SB::MaterialChannel& channel = description.channels[stored];
            float* numbers[5] = {&channel.colour.r, &channel.colour.g, &channel.colour.b, &channel.colour.a,
                                 &channel.factor};
            for (float* number : numbers)
                if (!ReadFloat(*number, "material channel"))
                    return false;
            if (!ReadString(channel.texture, "material channel texture") ||
                !ReadInt(channel.kind, "material channel kind"))
                return false;
        }
        return ReadInt(description.header, "material description header");
    }

    bool ReadGeometry(std::vector<SB::MeshPart>& parts, const std::string& id)
    {
        int32_t count = 0;
        if (!ReadCount(count, kMeshPartMinBytes, "geometry part count"))
            return false;
        parts.clear();
        // ReadCount has bounded the count at 40 bytes per part, so this reservation stays in
        // proportion to the file size.
        parts.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
        {
            // ReadRecord reads the file directly and not through ReadInt, so the offset for a
            // failure message has to be set here. The material symbol is then read from wherever
            // ReadRecord leaves the position.
            m_start = m_file.Tell();
            SB::MeshPart part;
            part.mesh = SB::Mesh::ReadRecord(m_file);
            if (!part.mesh)
                return Fail("mesh record %d of geometry \"%s\" refused", i, id.c_str());
            if (!ReadString(part.materialSymbol, "material symbol"))
                return false;
            parts.push_back(std::move(part));
        }
        return true;
    }

private:
    // Held by reference: the file handle must outlive the reader.
    const SB::FileHandle& m_file;
    const size_t m_size;
    size_t m_start = 0; // where the read that is under way started
    std::string m_error;
};

std::string WithoutLeadingHashes(const char* text)
{
    // "#chair" and "chair" both give "chair". The text must not be null; pugixml supplies an empty
    // string for a missing attribute.
    while (*text == '#')
        ++text;
    return text;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Builds the node tree from a parsed scene text.
class TreeBuilder
{
public:
    // Keeps references to the three maps, so they must outlive the builder. The proxy and skip
    // counts add up over its lifetime, so use a new builder for each document.
    TreeBuilder(const std::map<std::string, std::vector<SB::MeshPart>>& geometries,
                const std::map<std::string, SB::MaterialDesc>& descriptions,
                const std::map<std::string, std::string>& bindings, SB::IMaterialFactory* factory)
        : m_geometries(geometries), m_descriptions(descriptions), m_bindings(bindings), m_factory(factory)
    {
    }

    void ReadVisualScene(const pugi::xml_node& document, SB::SceneNode& root)
    {
        // pugixml answers a lookup on a missing element with a null handle that reads as empty, so
        // this chain needs no checks between its steps.
        const std::string url =
            WithoutLeadingHashes(document.child("scene").child("instance_visual_scene").attribute("url").value());
        for (pugi::xml_node scene : document.child("library_visual_scenes").children("visual_scene"))
            if (url == scene.attribute("id").value())
                for (pugi::xml_node node : scene.children("node"))
                    ReadNode(node, root, root, 1);
    }

    int SkippedNodes() const { return m_skipped; }
    bool MissingFactory() const { return m_missingFactory; }
    // Whether the nodes instance more render proxies than a model may have (the tree is then
    // incomplete and is not used).
    bool TooManyProxies() const { return m_tooManyProxies; }

private:
    // Creates the node for one element, attaches it to its parent, then fills it and recurses into
    // the child elements in document order.
    void ReadNode(const pugi::xml_node& element, SB::SceneNode& parent, SB::SceneNode& root, int depth)
    {
        // Once the proxy limit is hit the rest of the walk does nothing, because LoadTree discards
        // the tree.
        if (m_tooManyProxies)
            return;
        // Bounds the recursion, and with it the stack a deeply nested text can use. The element
        // counts as one skipped node; its descendants are neither visited nor counted.
        if (depth > SB::Scene::kMaxNodeDepth)
        {
            ++m_skipped;
            return;
        }
        std::string name;
        // Tests whether the attribute exists, so an empty name is kept as it is. The generated
        // name needs the child count from before AddChild: the third child of root becomes root-2.
        if (pugi::xml_attribute attribute = element.attribute("name"))
            name = attribute.value();
        else
            name = parent.GetName() + "-" + std::to_string(parent.GetChildCount());

        auto* node = new SB::SceneNode(name, &root);
        // Must be set before AddProxies, which copies the flag into the material descriptions, and
        // before the children, which inherit it from here.
        node->SetLoadFlag(parent.GetLoadFlag());
        parent.AddChild(node);

        if (pugi::xml_node instance = element.child("instance_geometry"))
            AddProxies(instance, *node);

        // Relies on a new node already having one local matrix. The member is written directly, so
        // MarkDirty has to follow to tell the node of the change.
        node->m_localMatrices.front() = LocalTransform(element);
        node->MarkDirty();

        for (pugi::xml_node child : element.children("node"))
            ReadNode(child, *node, root, depth + 1);
    }

    void AddProxies(const pugi::xml_node& instance, SB::SceneNode& node)
    {
        // A url that names no known geometry leaves the node in place without proxies, and its
        // children are still read.
        auto geometry = m_geometries.find(WithoutLeadingHashes(instance.attribute("url").value()));
        if (geometry == m_geometries.end())
            return;
        // Every node that instances a geometry gets a proxy per part: a small file whose many
        // nodes instance a geometry of many parts would ask for billions.
        if (geometry->second.size() > SB::Scene::kMaxRenderProxies - m_proxies)
        {
            // The test subtracts from the limit, which cannot wrap because m_proxies never exceeds
            // it. With 65000 proxies made so far, a geometry of 1000 parts fails since 1000 > 536.
            m_tooManyProxies = true;
            return;
        }
        m_proxies += geometry->second.size();
        // Built anew for each instance, so two nodes can show the same geometry with different
        // materials. If a symbol is repeated, its last target wins.
        std::map<std::string, std::string> symbols;
        for (pugi::xml_node material :
             instance.child("bind_material").child("technique_common").children("instance_material"))
            symbols[material.attribute("symbol").value()] = WithoutLeadingHashes(material.attribute("target").value());

        for (const SB::MeshPart& part : geometry->second)
        {
            SB::RenderProxy proxy;
            // The mesh is shared through its shared_ptr: all proxies of this part refer to one
            // mesh.
            proxy.SetMesh(part.mesh);
            auto symbol = symbols.find(part.materialSymbol);
            // A part whose symbol is not bound still gets its proxy, only without a material being
            // set.
            if (symbol != symbols.end())
            {
                auto binding = m_bindings.find(symbol->second);
                // The lookup runs symbol, material id, description name, description. A missing
                // binding gives an empty name, and a name that is not found gives a
                // default-constructed description, so the factory is still asked for a material.
                const std::string descriptionName = binding == m_bindings.end() ? std::string() : binding->second;
                auto found = m_descriptions.find(descriptionName);
                SB::MaterialDesc description = found == m_descriptions.end() ? SB::MaterialDesc() : found->second;
                // Changes the local copy only; the entry in the table keeps its own flag and can
                // serve other nodes.
                description.loadFlag = node.GetLoadFlag();
                if (m_factory)
                {
                    std::shared_ptr<SB::MaterialInstance> material;
                    m_factory->CreateMaterial(material, description, part.materialSymbol);
                    proxy.SetMaterial(std::move(material));
                }
                else
                    m_missingFactory = true;
            }
            node.m_proxies.push_back(std::move(proxy));
        }
    }

    static glm::mat4 LocalTransform(const pugi::xml_node& element)
    {
        // A matrix element takes precedence: translate, rotate and scale are then ignored.
        if (pugi::xml_node matrix = element.child("matrix"))
        {
            const char* text = matrix.text().get();
            glm::mat4 m(1.0f);
            // glm indexes the column first. The fourth number, k = 3, goes to m[3][0], the x
            // translation. If the text ends early, the remaining entries become 0, not those of
            // the identity.
            for (int k = 0; k < 16; ++k)
                m[k % 4][k / 4] = SB::Scene::ReadNumber(text); // row k / 4, column k % 4
            return m;
        }
        glm::vec3 translation(0.0f), scale(1.0f);
        if (pugi::xml_node translate = element.child("translate"))
        {
            const char* text = translate.text().get();
            translation = ReadVec3(text);
        }
        if (pugi::xml_node scaling = element.child("scale"))
        {
            const char* text = scaling.text().get();
            scale = ReadVec3(text);
        }
        glm::mat4 rotation(1.0f);
        if (pugi::xml_node rotate = element.child("rotate"))
        {
            const char* text = rotate.text().get();
            const glm::vec3 axis = ReadVec3(text);
            // ReadVec3 has moved text past the axis, so this reads the fourth number.
            const float degrees = SB::Scene::ReadNumber(text);
            const float length = glm::length(axis);
            // An axis of almost no length cannot be normalised; the rotation then stays the
            // identity and no division by zero reaches the matrix.
            if (length > 1.1920929e-07f)
                rotation = glm::rotate(glm::mat4(1.0f), degrees * (1.0f / 180.0f) * 3.1415927f, axis / length);
        }
        // The scale acts on a point first and the translation last. With scale 2, 90 degrees about
        // z and translation (5, 0, 0), the point (1, 0, 0) becomes (2, 0, 0), then (0, 2, 0), then
        // (5, 2, 0).
        return glm::translate(glm::mat4(1.0f), translation) * rotation * glm::scale(glm::mat4(1.0f), scale);
    }

    static glm::vec3 ReadVec3(const char*& text)
    {
        // Separate statements fix the order of the reads; as constructor arguments they could be
        // evaluated in any order and swap the components.
        glm::vec3 v;
        v.x = SB::Scene::ReadNumber(text);
        v.y = SB::Scene::ReadNumber(text);
        v.z = SB::Scene::ReadNumber(text);
        return v;
    }

    const std::map<std::string, std::vector<SB::MeshPart>>& m_geometries;
    const std::map<std::string, SB::MaterialDesc>& m_descriptions;
    const std::map<std::string, std::string>& m_bindings;
    // May be null; bound parts then get no material and m_missingFactory is set.
    SB::IMaterialFactory* m_factory;
    int m_skipped = 0;
    bool m_missingFactory = false;
    size_t m_proxies = 0;
    bool m_tooManyProxies = false;
};
} // namespace

// Collects the integer and fraction digits as integers and scales them by table entries. For
// "-1.25e2" the integer is 1, the fraction 25 with 2 digits gives 25 / 100 = 0.25, the exponent
// scales 1.25 by 100, and the sign makes it -125.
float SB::Scene::ReadNumber(const char*& text)
{
    // Entry i holds 10^(i - 20), so negative and positive exponents share one index formula.
    static const float kPowersOfTen[41] = {
        1e-20f, 1e-19f, 1e-18f, 1e-17f, 1e-16f, 1e-15f, 1e-14f, 1e-13f, 1e-12f, 1e-11f, 1e-10f, 1e-9f, 1e-8f, 1e-7f,
        1e-6f,  1e-5f,  1e-4f,  1e-3f,  1e-2f,  1e-1f,  1e0f,   1e1f,   1e2f,   1e3f,   1e4f,   1e5f,  1e6f,  1e7f,
        1e8f,   1e9f,   1e10f,  1e11f,  1e12f,  1e13f,  1e14f,  1e15f,  1e16f,  1e17f,  1e18f,  1e19f, 1e20f};
    constexpr int kZero = 20;     // index of 10^0
    constexpr int kMaxPower = 20; // largest exponent in the table
    constexpr int kMaxFractionDigits = 9;

    const char* p = text;
    while (IsBlank(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Only blanks and a sign have been passed here, so a call at the terminator returns 0 and
    // never runs beyond it. A digit is required before the point: ".5" gives 0 and leaves text at
    // the point.
    if (!IsDigit(*p))
    {
        text = p;
        return 0.0f;
    }
    // A flag and not an early return, so that the whole number is still consumed and the next call
    // starts at the following one.
    bool outOfRange = false;
    int32_t integer = 0;
    for (; IsDigit(*p); ++p)
    {
        const int32_t digit = *p - '0';
        // Tests before multiplying, since signed overflow is undefined. With integer 214748364, a
        // digit 7 still fits and gives 2147483647, while an 8 sets the flag.
        if (integer > (std::numeric_limits<int32_t>::max() - digit) / 10)
            outOfRange = true;
        else
            integer = integer * 10 + digit;
    }
    float value = static_cast<float>(integer);
    if (*p == '.')
    {
        ++p;
        int32_t fraction = 0;
        int digits = 0;
        // Nine digits reach at most 999999999, which fits an int32. Further digits are passed over
        // without counting, so the divisor matches the digits used.
        for (; IsDigit(*p); ++p)
            if (digits < kMaxFractionDigits)
            {
                fraction = fraction * 10 + (*p - '0');
                ++digits;
            }
        // With no digits after the point this adds 0 / 10^0 = 0.
        value += static_cast<float>(fraction) / kPowersOfTen[kZero + digits];
    }
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        bool negativeExponent = false;
        if (*p == '+' || *p == '-')
            negativeExponent = *p++ == '-';
        if (!IsDigit(*p))
        {
            text = p;
            return 0.0f;
        }
        int32_t exponent = 0;
        for (; IsDigit(*p); ++p)
        {
            // Stops accumulating once the value is above 20, so it can reach at most 209 and never
            // overflows, however many digits follow.
            if (exponent > kMaxPower)
                outOfRange = true;
            else
                exponent = exponent * 10 + (*p - '0');
        }
        // Also catches an exponent such as 21, whose last digit ended the loop before the test
        // inside could see it. It keeps the table index within 0 to 40.
        if (exponent > kMaxPower)
            outOfRange = true;
        else
            value *= kPowersOfTen[kZero + (negativeExponent ? -exponent : exponent)];
    }
    text = p;
    if (outOfRange)
        return 0.0f;
    return negative ? -value : value;
}

bool SB::Scene::ReadTables(const FileHandle& file, const char* path, std::string& sceneText)
{
    TableReader reader(file);
    // The result can be ignored: after a failure each later read returns false at once, and the
    // single check at the end covers them all.
    reader.ReadStringMap(m_strings, "string table");

    int32_t count = 0;
    if (reader.ReadCount(count, kStringMinBytes + kDescriptionRecordBytes, "material description count"))
        for (int32_t i = 0; i < count && !reader.Failed(); ++i)
        {
            // Each entry is read into locals and stored only when complete.
            std::string name;
            MaterialDesc description;
            if (reader.ReadString(name, "material description name") && reader.ReadDescription(description))
                m_descriptions[name] = std::move(description);
        }

    reader.ReadStringMap(m_bindings, "material bindings");

    // The smallest geometry entry is an empty id and a part count, 4 + 4 bytes.
    if (reader.ReadCount(count, kStringMinBytes + 4, "geometry count"))
        for (int32_t i = 0; i < count && !reader.Failed(); ++i)
        {
            std::string id;
            std::vector<MeshPart> parts;
            if (reader.ReadString(id, "geometry id") && reader.ReadGeometry(parts, id))
                m_geometries[id] = std::move(parts);
        }

    reader.ReadString(sceneText, "scene text");
    if (!reader.Failed())
        return true;
    SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Model file %s refused: %s", path, reader.Error().c_str());
    // Tables read before the failure are dropped too, so the getters never show part of a refused
    // file.
    m_strings.clear();
    m_descriptions.clear();
    m_bindings.clear();
    m_geometries.clear();
    return false;
}

namespace
{
// The caller owns the returned node.
SB::SceneNode* EmptyRoot(bool loadFlag)
{
    auto* root = new SB::SceneNode("root", false);
    root->m_localMatrices.front() = glm::mat4(1.0f);
    root->MarkDirty();
    root->SetLoadFlag(loadFlag);
    return root;
}
} // namespace

SB::SceneNode* SB::Scene::Load(const char* path, bool loadFlag)
{
    // The name is also printed with %s in the reports, so a null path is replaced by an empty one.
    const char* name = path ? path : "";
    // A model that cannot be loaded whole (memory that runs out included) gives the empty root.
    try
    {
        return LoadTree(name, loadFlag);
    }
    catch (const std::exception& e)
    {
        // bad_alloc gets a plain wording, as its own what() text depends on the standard library.
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Model file %s refused: %s", name,
                        dynamic_cast<const std::bad_alloc*>(&e) ? "not enough memory" : e.what());
    }
    m_strings.clear();
    m_descriptions.clear();
    m_bindings.clear();
    m_geometries.clear();
    return EmptyRoot(loadFlag);
}

SB::SceneNode* SB::Scene::LoadTree(const char* name, bool loadFlag)
{
    // Held by a unique_ptr so that an exception further down frees the root on its way to Load;
    // each successful exit hands it over with release.
    std::unique_ptr<SceneNode> root(EmptyRoot(loadFlag));

    FileHandle file = FileSystem::OpenFile(name, IFile::FILE_READ, Location::Resources);
    if (!file.Valid())
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Missing file: %s", name);
        return root.release();
    }
    std::string sceneText;
    if (!ReadTables(file, name, sceneText))
        return root.release();

    pugi::xml_document document;
    document.load_buffer(sceneText.data(), sceneText.size()); // the status is not needed: see below
    // An unparsable text leaves an empty or partial document, whose visual scene is then
    // missing or incomplete; the tree holds what could be read.
    TreeBuilder builder(m_geometries, m_descriptions, m_bindings, m_materialFactory);
    // Passes the top element whatever its name is; ReadVisualScene only looks at the children.
    builder.ReadVisualScene(document.document_element(), *root);
    if (builder.TooManyProxies())
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                        "Model file %s refused: its nodes instance more than %zu mesh parts", name,
                        kMaxRenderProxies);
        m_strings.clear();
        m_descriptions.clear();
        m_bindings.clear();
        m_geometries.clear();
        // The half-built tree is still owned by the unique_ptr and is destroyed on return; the
        // caller gets a new root without children.
        return EmptyRoot(loadFlag);
    }
    // From here on problems are only reported: the tree is returned with materials unset or deep
    // nodes absent.
    if (builder.MissingFactory())
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                        "Model file %s: surfaces are bound to materials but no material factory is set",
                        name);
    if (builder.SkippedNodes() > 0)
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                        "Model file %s: %d nodes nested deeper than %d levels left out", name,
                        builder.SkippedNodes(), kMaxNodeDepth);
    return root.release();
}
