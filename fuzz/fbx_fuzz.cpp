// FBX files through the FBX reader: the scene as the mesh import loads it (triangulated), and
// without triangulation, then everything the scene offers is walked: the element tree with every
// array decoded, meshes with geometry and materials, deformers, animation, settings and takes.
#include <cstdint>
#include <vector>

#include "fuzzsupport.h"
#include "ofbx.h"

namespace
{
// Being volatile, every store to it must be carried out, so the optimiser cannot drop the reads
// whose results are added to it.
volatile double g_sink = 0;

// Siblings are followed by the loop and children by recursion, so stack depth grows with the
// nesting of the file, not with the length of a sibling list.
void WalkElements(const ofbx::Element* element)
{
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<ofbx::Vec3> points;
    std::vector<float> scratch;
    for (; element; element = element->nextSibling())
    {
        // Each property goes through all four array readers whatever its type; a reader that
        // declines simply adds nothing.
        for (const ofbx::Property* p = element->firstProperty(); p; p = p->nextProperty())
        {
            // The buffers serve every property of this sibling list, so they are emptied first to
            // keep one property's values from passing as the next one's.
            ints.clear();
            doubles.clear();
            points.clear();
            // A successful read may still yield no elements, and back() on an empty vector is
            // undefined.
            if (ofbx::readIntVector(*p, &ints) && !ints.empty())
                g_sink = g_sink + ints.back();
            if (ofbx::readDoubleVector(*p, &doubles) && !doubles.empty())
                g_sink = g_sink + doubles.back();
            if (ofbx::readVec3Vector(*p, &points, &scratch) && !points.empty())
                g_sink = g_sink + points.back().x;
            ofbx::Matrix m;
            if (ofbx::readMatrices(*p, &m, sizeof(m)))
                g_sink = g_sink + m.m[15];
            g_sink = g_sink + p->rawValue().asDouble() + double(p->rawValue().asI64()) + p->arrayCount();
        }
        WalkElements(element->firstChild());
    }
}

void WalkScene(const ofbx::Scene& scene)
{
    WalkElements(scene.rootElement()->firstChild());
    for (int i = 0; i < scene.meshCount(); ++i)
    {
        const ofbx::Mesh* mesh = scene.mesh(i);
        const ofbx::Matrix m = mesh->geometricMatrix();
        g_sink = g_sink + m.m[0];
        for (int k = 0; k < mesh->materialCount(); ++k)
        {
            const ofbx::Material* material = mesh->material(k);
            for (int slot = 0; slot < 7; ++slot)
                if (const ofbx::Texture* texture = material->texture(slot))
                    g_sink = g_sink + double(texture->embeddedData().end - texture->embeddedData().begin);
        }
        const ofbx::Geometry* g = mesh->geometry();
        // Skins and blend shapes are reached through the geometry, so a mesh without one has
        // nothing further to walk.
        if (!g)
            continue;
        for (int k = 0; k < g->indexCount(); ++k)
        {
            const int e = g->faceIndices()[k];
            // A negative index stands for -(e + 1): -4 gives vertex 3. Adding before negating also
            // keeps INT_MIN in range, so v is never negative and only the upper bound needs a
            // test.
            const int v = e < 0 ? -(e + 1) : e;
            if (v < g->vertexCount())
                g_sink = g_sink + g->vertices()[v].x;
        }
        // The weights are indexed up to indicesCount(), so this walk relies on both arrays being
        // equally long.
        if (const ofbx::Skin* skin = g->skin())
            for (int c = 0; c < skin->clusterCount(); ++c)
                for (int k = 0; k < skin->cluster(c)->indicesCount(); ++k)
                    g_sink = g_sink + skin->cluster(c)->weights()[k];
        if (const ofbx::BlendShape* blend = g->blendShape())
            for (int c = 0; c < blend->channelCount(); ++c)
                for (int k = 0; k < blend->channel(c)->shapeCount(); ++k)
                    g_sink = g_sink + blend->channel(c)->shape(k)->vertexCount();
    }
    // Only stacks are counted; layers and curve nodes are taken until the first null.
    for (int i = 0; i < scene.animationStackCount(); ++i)
        for (int l = 0; const ofbx::AnimationLayer* layer = scene.animationStack(i)->layer(l); ++l)
            for (int n = 0; const ofbx::AnimationCurveNode* node = layer->curveNode(n); ++n)
                g_sink = g_sink + node->nodeLocalTransform(0.5).x;
    for (int i = 0; i < scene.embeddedDataCount(); ++i)
        g_sink = g_sink + double(scene.embeddedData(i).end - scene.embeddedData(i).begin);
    g_sink = g_sink + scene.sceneFrameRate() + scene.globalSettings()->UnitScaleFactor;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The limit, 16777216 bytes, also keeps the int(size) conversion below from overflowing.
    if (size > (1u << 24))
        return 0;
    // The passes are independent: a load that fails under one flag set still leaves the other to
    // run.
    for (const ofbx::u64 flags : {ofbx::u64(ofbx::LOAD_TRIANGULATE), ofbx::u64(0)})
    {
        ofbx::Scene* scene = ofbx::LoadScene(data, int(size), flags);
        if (!scene)
            continue;
        WalkScene(*scene);
        // Meshes, elements and the rest belong to the scene, so it is released only after the
        // walk, once per successful load.
        scene->destroy();
    }
    return 0;
}
