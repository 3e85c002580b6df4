// The FBX reader: binary (versions 6.2 and later) and ASCII FBX files turned into a tree of
// elements with typed properties, and from it a scene of objects (meshes with their geometry,
// materials, textures, deformers, animation). The input is untrusted: every failure makes
// LoadScene return null and leaves a message that getError() returns on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ofbx
{
using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i64 = std::int64_t;

struct Vec2
{
    double x = 0, y = 0;
};
struct Vec3
{
    double x = 0, y = 0, z = 0;
};
struct Vec4
{
    double x = 0, y = 0, z = 0, w = 0;
};
// 16 doubles; translation in elements 12, 13, 14. Product P = A * B: P[4i+j] = sum A[4i+k] B[4k+j].
struct Matrix
{
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
struct Color
{
    float r = 0, g = 0, b = 0;
};

// The bytes of one value inside the scene's copy of the file: binary encoding or ASCII text.
struct ValueRange
{
    const u8* begin = nullptr;
    const u8* end = nullptr;
    bool is_binary = true;

    // Binary values of another width than the target's convert to 0; text values are parsed
    // as decimal numbers from begin.
    u64 asU64() const;
    i64 asI64() const;
    int asInt() const;
    double asDouble() const;
    // Copies at most capacity - 1 bytes and a terminating zero.
    void copyString(char* buffer, int capacity) const;
    // True exactly when the range holds the string's bytes and nothing else.
    bool operator==(const char* text) const;
    bool operator!=(const char* text) const { return !(*this == text); }
};

// Type codes of properties.
enum PropertyType : char
{
    PROPERTY_BYTE = 'C',
    PROPERTY_SHORT = 'Y',
    PROPERTY_INTEGER = 'I',
    PROPERTY_FLOAT = 'F',
    PROPERTY_LONG = 'L',
    PROPERTY_DOUBLE = 'D',
    PROPERTY_STRING = 'S',
    PROPERTY_BINARY = 'R',
    ARRAY_DOUBLE = 'd',
    ARRAY_INT = 'i',
    ARRAY_FLOAT = 'f',
    ARRAY_LONG = 'l',
    ARRAY_BOOL = 'b',
};

// One typed value of an element.
class Property
{
public:
    virtual ~Property() = default;
    virtual char typeCode() const = 0;
    virtual const Property* nextProperty() const = 0;
    virtual ValueRange rawValue() const = 0;
    // Items of an array property ('d', 'f', 'i', 'l', 'b'); 0 for any other type.
    virtual int arrayCount() const = 0;
    // Each decodes the whole array into a buffer of max_bytes bytes; false when it does not fit
    // or the array is damaged.
    virtual bool readI64s(i64* out, int max_bytes) const = 0;
    virtual bool readU64s(u64* out, int max_bytes) const = 0;
    virtual bool readFloats(float* out, int max_bytes) const = 0;
    virtual bool readInts(int* out, int max_bytes) const = 0;
    virtual bool readDoubles(double* out, int max_bytes) const = 0;
};

// One node of the tree: a name, properties and children, in file order.
class Element
{
public:
    virtual ~Element() = default;
    virtual const Element* firstChild() const = 0;
    virtual const Element* nextSibling() const = 0;
    virtual ValueRange name() const = 0;
    virtual const Property* firstProperty() const = 0;
};

// Typed array readers (vectors are resized from the array's header, whose count must be backed
// by the bytes of the file).
bool readIntVector(const Property& property, std::vector<int>* out);
bool readFloatVector(const Property& property, std::vector<float>* out);
bool readDoubleVector(const Property& property, std::vector<double>* out);
bool readVec2Vector(const Property& property, std::vector<Vec2>* out, std::vector<float>* scratch);
bool readVec3Vector(const Property& property, std::vector<Vec3>* out, std::vector<float>* scratch);
bool readVec4Vector(const Property& property, std::vector<Vec4>* out, std::vector<float>* scratch);
bool readMatrices(const Property& property, Matrix* out, int max_bytes);

// Layer mappings.
enum LayerMapping : int
{
    MAPPING_BY_POLYGON_VERTEX = 0,
    MAPPING_BY_POLYGON = 1,
    MAPPING_BY_VERTEX = 2,
};

// One layer element of a geometry: data child data_name, index child index_name; mapping is left
// unchanged when the element does not give one. A layer without its data child reads no items
// (true), as one whose data array is empty: the geometry takes both as absent.
bool readLayer(const Element& element, const char* data_name, const char* index_name, std::vector<Vec2>* out,
               std::vector<int>* out_indices, int* mapping, std::vector<float>* scratch);
bool readLayer(const Element& element, const char* data_name, const char* index_name, std::vector<Vec3>* out,
               std::vector<int>* out_indices, int* mapping, std::vector<float>* scratch);
bool readLayer(const Element& element, const char* data_name, const char* index_name, std::vector<Vec4>* out,
               std::vector<int>* out_indices, int* mapping, std::vector<float>* scratch);
// Layer data in polygon-vertex order (one item per entry of the raw polygon-vertex list for
// control-point mappings). False for the mappings that have no defined expansion (by polygon,
// by control point with an index list).
bool expandLayer(std::vector<Vec2>* out, int mapping, const std::vector<Vec2>& data, const std::vector<int>& indices,
                 const std::vector<int>& polygon_vertex_index);
bool expandLayer(std::vector<Vec3>* out, int mapping, const std::vector<Vec3>& data, const std::vector<int>& indices,
                 const std::vector<int>& polygon_vertex_index);
bool expandLayer(std::vector<Vec4>* out, int mapping, const std::vector<Vec4>& data, const std::vector<int>& indices,
                 const std::vector<int>& polygon_vertex_index);
// Replaces data by one item per entry of to_old_indices ((0, 0, 0) where it names no item).
void remapToVertices(std::vector<Vec3>* data, const std::vector<int>& to_old_indices);
// The remapping tables of a fan triangulation of the raw polygon-vertex list; polygons of fewer
// than three entries are left out.
void triangulate(const std::vector<int>& polygon_vertex_index, std::vector<int>* to_old_vertices,
                 std::vector<int>* to_old_indices);

// Decodes one zlib stream into dst; true when the stream ended cleanly.
bool inflateArray(const u8* src, u32 src_size, u8* dst, u32 dst_size);

// The message of the last failure on the calling thread (never cleared on success).
const char* getError();
// The warnings of the last LoadScene on the calling thread, one a line (empty when none): text
// arrays whose declared item count is not the number of items they hold (the items held are
// read).
const char* getWarning();

// Euler rotation (degrees) for the FBX rotation orders 0 to 6.
Matrix rotationMatrix(const Vec3& angles, int order);

class Scene;
class Object;

// A link between two objects (or an object and a property of another), in file order.
struct Connection
{
    enum Type
    {
        OBJECT_OBJECT = 0,
        OBJECT_PROPERTY = 1,
    };
    Type type = OBJECT_OBJECT;
    u64 from = 0; // the child object
    u64 to = 0;   // the parent object
    ValueRange property;
};

class Geometry;
class Material;
class Skin;
class Cluster;
class BlendShape;
class BlendShapeChannel;
class Shape;
class Pose;
class AnimationLayer;
class AnimationCurve;
class Texture;

// The head of the list of vertices one control point became (index -1: no polygon uses it).
struct NewVertex
{
    int index = -1;
    NewVertex* next = nullptr;
};

class Object
{
public:
    enum Type
    {
        ROOT = 0,
        GEOMETRY = 1,
        SHAPE = 2,
        MATERIAL = 3,
        MESH = 4,
        TEXTURE = 5,
        LIMB_NODE = 6,
        NULL_NODE = 7,
        NODE_ATTRIBUTE = 8,
        CLUSTER = 9,
        SKIN = 10,
        BLEND_SHAPE = 11,
        BLEND_SHAPE_CHANNEL = 12,
        ANIMATION_STACK = 13,
        ANIMATION_LAYER = 14,
        ANIMATION_CURVE = 15,
        ANIMATION_CURVE_NODE = 16,
        POSE = 17,
    };

    Object(const Scene& scene, const Element& element);
    virtual ~Object() = default;
    virtual Type type() const = 0;

    // The first child element named name, or null.
    static const Element* findChild(const Element& element, const char* name);
    // In the first "Properties70" child of this object's element, the first child whose first
    // property equals name, or null.
    const Element* findProperty70(const char* name) const;
    // The index-th object of the given type connected below this one (with the given connection
    // property when one is given), or null.
    Object* linkedChild(Type type, const char* property, int index) const;
    // The first object of the given type this one is connected to, or null.
    Object* linkedParent(Type type) const;

    u64 id = 0;
    char name[128] = {};
    const Element* element = nullptr;
    const Object* attribute_object = nullptr;
    bool is_scene_node = false;
    const Scene* scene = nullptr;
};

class Root final : public Object
{
public:
    using Object::Object;
    Type type() const override { return ROOT; }
};

class Geometry final : public Object
{
public:
    using Object::Object;
    ~Geometry() override;
    Type type() const override { return GEOMETRY; }

    const Vec3* vertices() const { return m_vertices.data(); }
    int vertexCount() const { return int(m_vertices.size()); }
    // Every polygon's last index stored as -(index + 1); after triangulation every third.
    const int* faceIndices() const { return m_indices.empty() ? nullptr : m_indices.data(); }
    int indexCount() const { return int(m_indices.size()); }
    const Vec3* normals() const { return m_normals.empty() ? nullptr : m_normals.data(); }
    const Vec2* uvs(int set = 0) const
    {
        return set < 0 || set > 3 || m_uvs[set].empty() ? nullptr : m_uvs[set].data();
    }
    const Vec4* colors() const { return m_colors.empty() ? nullptr : m_colors.data(); }
    const Vec3* tangents() const { return m_tangents.empty() ? nullptr : m_tangents.data(); }
    const Skin* skin() const { return m_skin; }
    const BlendShape* blendShape() const { return m_blend_shape; }
    // One material index per triangle.
    const int* materials() const { return m_materials.empty() ? nullptr : m_materials.data(); }

    std::vector<Vec3> m_vertices;
    std::vector<Vec3> m_normals;
    std::vector<Vec2> m_uvs[4];
    std::vector<Vec4> m_colors;
    std::vector<Vec3> m_tangents;
    std::vector<int> m_materials;
    const Skin* m_skin = nullptr;
    const BlendShape* m_blend_shape = nullptr;
    std::vector<int> m_indices;
    std::vector<int> to_old_vertices;
    std::vector<NewVertex> to_new_vertices;
    // The list nodes after the heads of to_new_vertices.
    std::vector<NewVertex*> m_new_vertex_blocks;
};

// Parses the polygon mesh of a "Geometry" element into geometry; false (with the error text set)
// on failure.
bool readGeometryObject(const Element& element, bool triangulate, Geometry* geometry);

class Shape final : public Object
{
public:
    using Object::Object;
    Type type() const override { return SHAPE; }
    const Vec3* vertices() const { return m_vertices.data(); }
    int vertexCount() const { return int(m_vertices.size()); }
    const Vec3* normals() const { return m_normals.empty() ? nullptr : m_normals.data(); }

    std::vector<Vec3> m_vertices;
    std::vector<Vec3> m_normals;
};

class Texture final : public Object
{
public:
    using Object::Object;
    Type type() const override { return TEXTURE; }
    ValueRange fileName() const { return filename; }
    ValueRange relativeFileName() const { return relative_filename; }
    // The content of the video whose media equals this texture's (its 4-byte length prefix
    // included), or an empty range.
    ValueRange embeddedData() const;

    ValueRange media, filename, relative_filename;
};

class Material final : public Object
{
public:
    enum TextureSlot
    {
        DIFFUSE = 0,
        NORMAL = 1,
        SPECULAR = 2,
        SHININESS = 3,
        AMBIENT = 4,
        EMISSIVE = 5,
        REFLECTION = 6,
        SLOT_COUNT = 7,
    };

    using Object::Object;
    Type type() const override { return MATERIAL; }
    Color diffuseColor() const { return diffuse_color; }
    Color specularColor() const { return specular_color; }
    Color reflectionColor() const { return reflection_color; }
    Color ambientColor() const { return ambient_color; }
    Color emissiveColor() const { return emissive_color; }
    double diffuseFactor() const { return diffuse_factor; }
    double specularFactor() const { return specular_factor; }
    double reflectionFactor() const { return reflection_factor; }
    double shininess() const { return shininess_value; }
    double shininessExponent() const { return shininess_exponent; }
    double ambientFactor() const { return ambient_factor; }
    double bumpFactor() const { return bump_factor; }
    double emissiveFactor() const { return emissive_factor; }
    // Null for an empty slot or a slot outside 0 to 6.
    const Texture* texture(int slot) const { return slot < 0 || slot >= SLOT_COUNT ? nullptr : textures[slot]; }

    const Texture* textures[SLOT_COUNT] = {};
    Color diffuse_color{1, 1, 1};
    Color specular_color, reflection_color, ambient_color, emissive_color;
    double diffuse_factor = 1, specular_factor = 1, reflection_factor = 1, shininess_value = 0,
           shininess_exponent = 0, ambient_factor = 1, bump_factor = 1, emissive_factor = 1;
};

class Mesh final : public Object
{
public:
    using Object::Object;
    Type type() const override { return MESH; }
    const Pose* pose() const { return m_pose; }
    // Null when no geometry is connected.
    const Geometry* geometry() const { return m_geometry; }
    Matrix geometricMatrix() const;
    const Material* material(int index) const
    {
        return index < 0 || index >= int(m_materials.size()) ? nullptr : m_materials[std::size_t(index)];
    }
    int materialCount() const { return int(m_materials.size()); }

    const Pose* m_pose = nullptr;
    const Geometry* m_geometry = nullptr;
    std::vector<const Material*> m_materials;
};

class LimbNode final : public Object
{
public:
    using Object::Object;
    Type type() const override { return LIMB_NODE; }
};

class NullNode final : public Object
{
public:
    using Object::Object;
    Type type() const override { return NULL_NODE; }
};

class NodeAttribute final : public Object
{
public:
    using Object::Object;
    Type type() const override { return NODE_ATTRIBUTE; }
    ValueRange attributeType() const { return attribute_type; }

    ValueRange attribute_type;
};

class Cluster final : public Object
{
public:
    using Object::Object;
    Type type() const override { return CLUSTER; }
    const int* indices() const { return m_indices.data(); }
    int indicesCount() const { return int(m_indices.size()); }
    const double* weights() const { return m_weights.data(); }
    int weightsCount() const { return int(m_weights.size()); }
    Matrix transformMatrix() const { return transform_matrix; }
    Matrix transformLinkMatrix() const { return transform_link_matrix; }
    const Object* link() const { return m_link; }

    const Object* m_link = nullptr;
    const Skin* m_skin = nullptr;
    std::vector<int> m_indices;
    std::vector<double> m_weights;
    Matrix transform_matrix;
    Matrix transform_link_matrix;
};

class Skin final : public Object
{
public:
    using Object::Object;
    Type type() const override { return SKIN; }
    int clusterCount() const { return int(m_clusters.size()); }
    const Cluster* cluster(int index) const
    {
        return index < 0 || index >= clusterCount() ? nullptr : m_clusters[std::size_t(index)];
    }

    std::vector<Cluster*> m_clusters;
};

class BlendShape final : public Object
{
public:
    using Object::Object;
    Type type() const override { return BLEND_SHAPE; }
    int channelCount() const { return int(m_channels.size()); }
    const BlendShapeChannel* channel(int index) const
    {
        return index < 0 || index >= channelCount() ? nullptr : m_channels[std::size_t(index)];
    }

    std::vector<BlendShapeChannel*> m_channels;
};

class BlendShapeChannel final : public Object
{
public:
    using Object::Object;
    Type type() const override { return BLEND_SHAPE_CHANNEL; }
    double deformPercent() const { return deform_percent; }
    int shapeCount() const { return int(m_shapes.size()); }
    const Shape* shape(int index) const
    {
        return index < 0 || index >= shapeCount() ? nullptr : m_shapes[std::size_t(index)];
    }

    const BlendShape* m_blend_shape = nullptr;
    double deform_percent = 0;
    std::vector<double> full_weights;
    std::vector<Shape*> m_shapes;
};

class AnimationStack final : public Object
{
public:
    using Object::Object;
    Type type() const override { return ANIMATION_STACK; }
    const AnimationLayer* layer(int index) const;
};

class AnimationCurve final : public Object
{
public:
    using Object::Object;
    Type type() const override { return ANIMATION_CURVE; }
    int keyCount() const { return int(times.size()); }
    const i64* keyTimes() const { return times.data(); }
    const float* keyValues() const { return values.data(); }

    std::vector<i64> times;
    std::vector<float> values;
};

class AnimationCurveNode final : public Object
{
public:
    AnimationCurveNode(const Scene& scene, const Element& element);
    Type type() const override { return ANIMATION_CURVE_NODE; }
    // Channel 0 to 2 (x, y, z), or null.
    const AnimationCurve* curve(int index) const
    {
        return index < 0 || index > 2 ? nullptr : channels[index].curve;
    }
    // The three channels at time (seconds): each its curve's value, or its default without a
    // curve or keys.
    Vec3 nodeLocalTransform(double time) const;
    const Object* bone() const { return m_bone; }

    struct Channel
    {
        const AnimationCurve* curve = nullptr;
        const Connection* connection = nullptr;
    };
    Channel channels[3];
    const Object* m_bone = nullptr;
    ValueRange bone_link_property;
    float default_values[3] = {0, 0, 0};
};

class AnimationLayer final : public Object
{
public:
    using Object::Object;
    Type type() const override { return ANIMATION_LAYER; }
    const AnimationCurveNode* curveNode(const Object& bone, const char* property) const;
    const AnimationCurveNode* curveNode(int index) const
    {
        return index < 0 || index >= int(m_curve_nodes.size()) ? nullptr : m_curve_nodes[std::size_t(index)];
    }

    std::vector<AnimationCurveNode*> m_curve_nodes;
};

class Pose final : public Object
{
public:
    using Object::Object;
    Type type() const override { return POSE; }
    Matrix matrix() const { return m_matrix; }
    const Object* node() const { return m_node; }

    Matrix m_matrix;
    const Object* m_node = nullptr;
    ValueRange node_id;
};

struct GlobalSettings
{
    int UpAxis = 0;
    int UpAxisSign = 1;
    int FrontAxis = 1;
    int FrontAxisSign = 1;
    int CoordAxis = 0;
    int CoordAxisSign = 1;
    int OriginalUpAxis = 0;
    int OriginalUpAxisSign = 1;
    float UnitScaleFactor = 1.0f;
    float OriginalUnitScaleFactor = 1.0f;
    double TimeSpanStart = 0.0;
    double TimeSpanStop = 0.0;
    int TimeMode = 0;
    float CustomFrameRate = -1.0f;
};

struct TakeRecord
{
    ValueRange name;
    ValueRange filename;
    double local_time_from = 0;
    double local_time_to = 0;
    double reference_time_from = 0;
    double reference_time_to = 0;
};

// Load flags.
enum LoadFlags : u64
{
    LOAD_TRIANGULATE = 1 << 0,
    LOAD_IGNORE_GEOMETRY = 1 << 1,
    LOAD_IGNORE_BLEND_SHAPES = 1 << 2,
};

// Runs job once for each of count entries laid out stride bytes apart from entries, and returns
// when all have run.
using JobFunction = void (*)(void* entry);
using JobRunner = void (*)(JobFunction job, void* user, void* entries, u32 stride, u32 count);

// A loaded file: owned by the caller, released with destroy().
class Scene
{
public:
    virtual void destroy() = 0;
    virtual const Element* rootElement() const = 0;
    // Null when the file has no "Objects".
    virtual const Object* root() const = 0;
    virtual const TakeRecord* takeRecord(const char* name) const = 0;
    virtual int meshCount() const = 0;
    virtual float sceneFrameRate() const = 0;
    virtual const GlobalSettings* globalSettings() const = 0;
    // Null outside 0 to meshCount() - 1.
    virtual const Mesh* mesh(int index) const = 0;
    virtual int animationStackCount() const = 0;
    virtual const AnimationStack* animationStack(int index) const = 0;
    virtual const Object* const* allObjects() const = 0;
    virtual int allObjectCount() const = 0;
    virtual int embeddedDataCount() const = 0;
    // Empty outside 0 to embeddedDataCount() - 1.
    virtual ValueRange embeddedData(int index) const = 0;
    virtual ValueRange embeddedFilename(int index) const = 0;

protected:
    virtual ~Scene() = default;
};

// Reads the size bytes of an FBX file (copied; data may go away afterwards). Null on failure,
// with getError() saying why.
Scene* LoadScene(const u8* data, int size, u64 flags, JobRunner runner = nullptr, void* runner_user = nullptr);
} // namespace ofbx
