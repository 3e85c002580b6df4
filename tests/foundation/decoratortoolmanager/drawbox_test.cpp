// Box and dashed-line drawing into a real geometry renderer (no GL: only the lists are read).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"

namespace
{
struct Segment
{
    glm::vec3 a;
    glm::vec3 b;
};

std::vector<Segment> Segments(const GeometryRenderer& r)
{
    std::vector<Segment> out;
    const auto& idx = r.GetGlowLineIndices();
    for (size_t i = 0; i + 1 < idx.size(); i += 2)
        out.push_back({r.GetVertices()[idx[i]].position, r.GetVertices()[idx[i + 1]].position});
    return out;
}

float TotalLength(const std::vector<Segment>& segments)
{
    float sum = 0.0f;
    for (const Segment& s : segments)
        sum += glm::length(s.b - s.a);
    return sum;
}
} // namespace

// A unit cube: solid forms draw its twelve edges (length 12); dashes of 0.3 draw two per edge
// (0..0.3, 0.6..0.9: length 7.2); a dash longer than an edge draws the edge as one dash; a dash
// so short that an edge would need thousands of strips draws it solid; every corner goes
// through a transform that is not the identity.
TEST(DrawBoxTest, SolidAndDashedEdges)
{
    struct Case
    {
        const char* name;
        float dash;
        glm::mat4 transform;
        size_t segments;
        float length;
    };
    const glm::mat4 identity(1.0f);
    const glm::mat4 moved = glm::translate(identity, glm::vec3(10.0f, 0.0f, 0.0f));
    const Case cases[] = {
        {"solid (0)", 0.0f, identity, 12, 12.0f},
        {"solid (-1)", -1.0f, identity, 12, 12.0f},
        {"dashes of 0.3", 0.3f, identity, 24, 7.2f},
        {"dash longer than an edge", 2.0f, identity, 12, 12.0f},
        {"dash too short to draw", 1e-7f, identity, 12, 12.0f},
        {"translated", 0.0f, moved, 12, 12.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GeometryRenderer renderer(0);
        UserGeometrySync scratch;
        DrawBox(&renderer, scratch, glm::vec3(0.0f), glm::vec3(1.0f), c.transform, c.dash, 0.005f,
                glm::ivec4(1, 2, 3, 4));
        const std::vector<Segment> segments = Segments(renderer);
        EXPECT_EQ(segments.size(), c.segments);
        EXPECT_NEAR(TotalLength(segments), c.length, 1e-4f);
        const glm::vec3 offset(c.transform[3]);
        for (const Segment& s : segments)
            for (const glm::vec3& p : {s.a - offset, s.b - offset})
                for (int i = 0; i < 3; ++i)
                    EXPECT_TRUE(p[i] >= -1e-6f && p[i] <= 1.0f + 1e-6f) << p[i];
        for (const auto& v : renderer.GetVertices())
        {
            EXPECT_FLOAT_EQ(v.size, 0.005f);
            EXPECT_EQ(v.color[3], 4);
        }
        EXPECT_EQ(renderer.GetBatchStart(), int32_t(renderer.GetVertices().size())) << "everything closed";
    }
}

// A zero-length edge gives one dash at its point, not a point at NaN.
TEST(DrawBoxTest, FlatBoxHasNoNonFiniteVertex)
{
    GeometryRenderer renderer(0);
    UserGeometrySync scratch;
    DrawBox(&renderer, scratch, glm::vec3(0.0f), glm::vec3(1.0f, 1.0f, 0.0f), glm::mat4(1.0f), 0.25f, 0.01f,
            glm::ivec4(255));
    for (const auto& v : renderer.GetVertices())
        EXPECT_TRUE(std::isfinite(v.position.x + v.position.y + v.position.z));
    DrawBox(nullptr, scratch, glm::vec3(0.0f), glm::vec3(1.0f), glm::mat4(1.0f), 0.0f, 0.01f, glm::ivec4(255));
}
