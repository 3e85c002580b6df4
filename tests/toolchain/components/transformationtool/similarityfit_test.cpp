// The transformation tool's math against independent computations: the point-pair fit against
// numpy's Umeyama solution (its own SVD) on random similarity transforms, a mirrored set, sets
// without spread; the shortest-arc turn against scipy's Rotation.align_vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "common/testutil.h"
#include "toolchain/components/transformationtool/similarityfit.h"

namespace
{
// Umeyama (1991): the least-squares similarity with a proper rotation, from numpy's SVD. Reads
// "case px py pz qx qy qz" lines, prints per case the rotation (row-major), the Umeyama scale,
// the translation and the determinant of the rotation.
const char* kUmeyamaScript = R"PY(
import sys
import numpy as np
cases = {}
for line in open(sys.argv[1]):
    f = line.split()
    cases.setdefault(f[0], []).append([float(x) for x in f[1:]])
for name, rows in cases.items():
    a = np.array(rows, dtype=np.float64)
    p, q = a[:, :3], a[:, 3:]
    mp, mq = p.mean(axis=0), q.mean(axis=0)
    pc, qc = p - mp, q - mq
    sigma = qc.T @ pc / len(p)
    u, d, vt = np.linalg.svd(sigma)
    s = np.eye(3)
    if np.linalg.det(u) * np.linalg.det(vt) < 0:
        s[2, 2] = -1
    r = u @ s @ vt
    c = np.trace(np.diag(d) @ s) / (pc ** 2).sum(axis=1).mean()
    t = mq - c * r @ mp
    print(name, *r.flatten(), c, *t, np.linalg.det(r))
)PY";

struct UmeyamaResult
{
    glm::mat3 rotation{1.0f}; // glm's column-major: rotation[col][row]
    float scale = 0.0f;
    glm::vec3 translation{0.0f};
    float determinant = 0.0f;
};

std::map<std::string, UmeyamaResult> RunUmeyama(const std::map<std::string, std::vector<PointPair>>& cases)
{
    TestUtil::TempDir dir;
    const auto input = dir / "pairs.txt";
    {
        std::ofstream out(input);
        out.precision(9);
        for (const auto& [name, pairs] : cases)
            for (const auto& [p, q] : pairs)
                out << name << ' ' << p.x << ' ' << p.y << ' ' << p.z << ' ' << q.x << ' ' << q.y << ' ' << q.z
                    << '\n';
    }
    std::string output;
    EXPECT_EQ(TestUtil::RunPython(kUmeyamaScript, {input.string()}, &output), 0) << output;
    std::map<std::string, UmeyamaResult> results;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        std::string name;
        UmeyamaResult r;
        fields >> name;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                fields >> r.rotation[col][row];
        fields >> r.scale >> r.translation.x >> r.translation.y >> r.translation.z >> r.determinant;
        EXPECT_FALSE(fields.fail()) << line;
        results[name] = r;
    }
    return results;
}

glm::mat4 RandomRotation(std::mt19937& random)
{
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const glm::quat q = glm::normalize(glm::quat(normal(random), normal(random), normal(random), normal(random)));
    return glm::mat4_cast(q);
}

std::vector<glm::vec3> RandomPoints(std::mt19937& random, int count)
{
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<glm::vec3> points;
    for (int i = 0; i < count; ++i)
        points.emplace_back(uniform(random), uniform(random), uniform(random));
    return points;
}

std::vector<PointPair> Map(const std::vector<glm::vec3>& points, const glm::mat4& m)
{
    std::vector<PointPair> pairs;
    for (const auto& p : points)
        pairs.emplace_back(p, glm::vec3(m * glm::vec4(p, 1.0f)));
    return pairs;
}

// The fit's 3x3 block divided by the fit's scale (the length of its first column).
glm::mat3 RotationOf(const glm::mat4& m)
{
    const float l = glm::length(glm::vec3(m[0]));
    return glm::mat3(m) / l;
}

void ExpectMatNear(const glm::mat3& a, const glm::mat3& b, float tolerance, const std::string& what)
{
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row)
            EXPECT_NEAR(a[col][row], b[col][row], tolerance) << what << " [" << row << "][" << col << "]";
}

TEST(SimilarityFit, EqualsUmeyamaOnRandomSimilarities)
{
    std::mt19937 random(91);
    struct Case
    {
        std::string name;
        float scale;
        bool identity;
        int count;
    };
    const std::vector<Case> table = {
        {"identity", 1.0f, true, 5},   {"scale2", 2.0f, false, 4},     {"scale2many", 2.0f, false, 40},
        {"shrink", 0.37f, false, 7},   {"unitturn", 1.0f, false, 12},  {"scale2b", 2.0f, false, 99},
    };
    std::map<std::string, std::vector<PointPair>> cases;
    std::map<std::string, glm::mat4> truth;
    std::uniform_real_distribution<float> shift(-2.0f, 2.0f);
    for (const auto& c : table)
    {
        glm::mat4 m(1.0f);
        if (!c.identity)
            m = glm::translate(glm::mat4(1.0f), glm::vec3(shift(random), shift(random), shift(random)))
                * RandomRotation(random) * glm::scale(glm::mat4(1.0f), glm::vec3(c.scale));
        truth[c.name] = m;
        cases[c.name] = Map(RandomPoints(random, c.count), m);
    }
    const auto reference = RunUmeyama(cases);
    ASSERT_EQ(reference.size(), table.size());
    for (const auto& c : table)
    {
        SCOPED_TRACE(c.name);
        const auto fit = FitSimilarityTransform(cases[c.name], false);
        ASSERT_TRUE(fit.has_value());
        const UmeyamaResult& r = reference.at(c.name);
        const glm::mat4 expected = glm::translate(glm::mat4(1.0f), r.translation)
                                   * glm::mat4(r.rotation * r.scale);
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row)
                EXPECT_NEAR((*fit)[col][row], expected[col][row], 1e-5f) << "[" << row << "][" << col << "]";
        // The design scale, and the generating transform itself.
        EXPECT_NEAR(glm::length(glm::vec3((*fit)[0])), c.scale, 1e-5f);
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row)
                EXPECT_NEAR((*fit)[col][row], truth[c.name][col][row], 1e-5f);
    }
}

TEST(SimilarityFit, TransposedRotationTurnsTheOtherWay)
{
    std::mt19937 random(7);
    const glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, -1.0f, 2.0f)) * RandomRotation(random)
                        * glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    const auto pairs = Map(RandomPoints(random, 6), m);
    const auto reference = RunUmeyama({{"t", pairs}});
    const auto fit = FitSimilarityTransform(pairs, true);
    ASSERT_TRUE(fit.has_value());
    ExpectMatNear(RotationOf(*fit), glm::transpose(reference.at("t").rotation), 1e-5f, "transposed");
}

TEST(SimilarityFit, MirroredSetGivesTheNearestProperRotation)
{
    std::mt19937 random(3);
    // The second points are the first mirrored in the plane x = 0, then turned and moved: no
    // rotation carries them exactly; the fit must still be a proper rotation (no mirror).
    const glm::mat4 mirror = glm::scale(glm::mat4(1.0f), glm::vec3(-1.0f, 1.0f, 1.0f));
    const glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, -0.5f)) * RandomRotation(random) * mirror;
    const auto pairs = Map(RandomPoints(random, 10), m);
    const auto reference = RunUmeyama({{"mirrored", pairs}});
    const auto fit = FitSimilarityTransform(pairs, false);
    ASSERT_TRUE(fit.has_value());
    const glm::mat3 rotation = RotationOf(*fit);
    EXPECT_NEAR(glm::determinant(rotation), 1.0f, 1e-5f);
    EXPECT_NEAR(reference.at("mirrored").determinant, 1.0f, 1e-6f);
    ExpectMatNear(rotation, reference.at("mirrored").rotation, 1e-5f, "mirrored");
}

TEST(SimilarityFit, RefusesSetsWithoutSpreadOrFiniteValues)
{
    const glm::vec3 a(1.0f, 2.0f, 3.0f);
    const float nan = std::nanf("");
    const float inf = INFINITY;
    const std::vector<std::pair<std::string, std::vector<PointPair>>> table = {
        {"no pairs", {}},
        {"one pair", {{a, a}}},
        {"first points all equal", {{a, {0, 0, 0}}, {a, {1, 0, 0}}, {a, {0, 1, 0}}, {a, {0, 0, 1}}}},
        {"second points all equal", {{{0, 0, 0}, a}, {{1, 0, 0}, a}, {{0, 1, 0}, a}, {{0, 0, 1}, a}}},
        {"first points within 1e-7", {{a, a}, {a + glm::vec3(1e-7f, 0, 0), a + glm::vec3(1, 0, 0)}}},
        {"not a number", {{{0, 0, 0}, {0, 0, 0}}, {{1, 0, 0}, {nan, 0, 0}}, {{0, 1, 0}, {0, 1, 0}}}},
        {"infinite", {{{0, 0, 0}, {0, 0, 0}}, {{inf, 0, 0}, {1, 0, 0}}, {{0, 1, 0}, {0, 1, 0}}}},
    };
    for (const auto& [name, pairs] : table)
        EXPECT_FALSE(FitSimilarityTransform(pairs, false).has_value()) << name;
}

// The shortest arc as scipy builds it from a rotation vector: about the unit normal of both
// vectors by the angle between them (arccos of the normalised dot product). Prints quaternions in
// scipy's (x, y, z, w) order.
const char* kAlignScript = R"PY(
import sys
import numpy as np
from scipy.spatial.transform import Rotation
for line in open(sys.argv[1]):
    f = [float(x) for x in line.split()]
    a, b = np.array(f[:3]), np.array(f[3:])
    a, b = a / np.linalg.norm(a), b / np.linalg.norm(b)
    axis = np.cross(a, b)
    angle = np.arccos(np.clip(a @ b, -1.0, 1.0))
    r = Rotation.from_rotvec(axis / np.linalg.norm(axis) * angle)
    print(*r.as_quat())
)PY";

TEST(SimilarityFit, RotationBetweenEqualsScipyForUnitAndLongVectors)
{
    // Unit vectors, long vectors (voxel space), a short one, and the same direction pairs at
    // different lengths, which must turn alike.
    const std::vector<std::pair<glm::vec3, glm::vec3>> table = {
        {{1, 0, 0}, {0, 1, 0}},
        {{0.6f, 0.8f, 0}, {0, 0.6f, 0.8f}},
        {{300, 0, 0}, {0, 0, 300}},
        {{120, 40, -80}, {-30, 150, 60}},
        {{0.01f, 0.02f, 0}, {0, 0.03f, 0.01f}},
        {{1, 2, 3}, {-2, 0.5f, 1}},
        {{100, 200, 300}, {-0.02f, 0.005f, 0.01f}},
    };
    TestUtil::TempDir dir;
    const auto input = dir / "vectors.txt";
    {
        std::ofstream out(input);
        out.precision(9);
        for (const auto& [a, b] : table)
            out << a.x << ' ' << a.y << ' ' << a.z << ' ' << b.x << ' ' << b.y << ' ' << b.z << '\n';
    }
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(kAlignScript, {input.string()}, &output), 0) << output;
    std::istringstream lines(output);
    for (const auto& [a, b] : table)
    {
        glm::quat expected;
        lines >> expected.x >> expected.y >> expected.z >> expected.w;
        ASSERT_FALSE(lines.fail());
        const glm::quat q = RotationBetween(a, b);
        const float sameSign = glm::dot(q, expected) < 0.0f ? -1.0f : 1.0f;
        EXPECT_NEAR(q.x, sameSign * expected.x, 1e-5f);
        EXPECT_NEAR(q.y, sameSign * expected.y, 1e-5f);
        EXPECT_NEAR(q.z, sameSign * expected.z, 1e-5f);
        EXPECT_NEAR(q.w, sameSign * expected.w, 1e-5f);
        // The turned a points along b.
        const glm::vec3 turned = q * glm::normalize(a);
        EXPECT_NEAR(glm::distance(turned, glm::normalize(b)), 0.0f, 1e-5f);
    }
}

TEST(SimilarityFit, RotationBetweenEdgeCases)
{
    // Zero vectors: no turn.
    const glm::quat none = RotationBetween(glm::vec3(0.0f), glm::vec3(1, 0, 0));
    EXPECT_FLOAT_EQ(none.w, 1.0f);
    // Opposite directions: half a turn that carries a onto b.
    for (const glm::vec3 a : {glm::vec3(1, 0, 0), glm::vec3(0, 0, 5), glm::vec3(0.3f, -2, 1)})
    {
        const glm::quat q = RotationBetween(a, -2.0f * a);
        EXPECT_NEAR(std::abs(q.w), 0.0f, 1e-6f);
        EXPECT_NEAR(glm::distance(q * glm::normalize(a), -glm::normalize(a)), 0.0f, 1e-5f);
    }
    // The same direction: no turn.
    EXPECT_NEAR(std::abs(RotationBetween({0, 3, 0}, {0, 0.5f, 0}).w), 1.0f, 1e-6f);
}
} // namespace
