/*
 * Computes a similarity transform from point pairs and the shortest rotation between two
 * directions. The fit needs its steps in order: centroids, then the spreads and cross-covariance
 * of the centred points, then the SVD that yields the rotation, then the composed matrix. It sums
 * in double and narrows to float only for the glm result.
 */
#include "toolchain/components/transformationtool/similarityfit.h"

#include <cmath>

#include <Eigen/Dense>
#include <glm/gtc/matrix_transform.hpp>

#include "logging.h"

namespace
{
// Compared with root-mean-square distances, so the number of points does not matter; it also keeps
// the division by rmsP away from zero.
constexpr double kMinSpread = 1e-6;

bool IsFinite(const glm::vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
} // namespace

std::optional<glm::mat4> FitSimilarityTransform(const std::vector<PointPair>& pairs, bool transposedRotation)
{
    if (pairs.empty())
    {
        Print(PRINT_WARNING, "FitSimilarityTransform: no point pairs to fit");
        return std::nullopt;
    }
    const double n = static_cast<double>(pairs.size());
    Eigen::Vector3d mp = Eigen::Vector3d::Zero();
    Eigen::Vector3d mq = Eigen::Vector3d::Zero();
    for (const auto& [p, q] : pairs)
    {
        if (!IsFinite(p) || !IsFinite(q))
        {
            Print(PRINT_WARNING, "FitSimilarityTransform: a point is not finite");
            return std::nullopt;
        }
        mp += Eigen::Vector3d(p.x, p.y, p.z);
        mq += Eigen::Vector3d(q.x, q.y, q.z);
    }
    mp /= n;
    mq /= n;

    // Centred sets, their spreads and the cross-covariance sum of p' q'^T.
    double sp = 0.0;
    double sq = 0.0;
    Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
    for (const auto& [p, q] : pairs)
    {
        const Eigen::Vector3d pc = Eigen::Vector3d(p.x, p.y, p.z) - mp;
        const Eigen::Vector3d qc = Eigen::Vector3d(q.x, q.y, q.z) - mq;
        sp += pc.squaredNorm();
        sq += qc.squaredNorm();
        h += pc * qc.transpose();
    }
    const double rmsP = std::sqrt(sp / n);
    const double rmsQ = std::sqrt(sq / n);
    if (rmsP < kMinSpread || rmsQ < kMinSpread)
    {
        Print(PRINT_WARNING, "FitSimilarityTransform: the points have no spread (first %g, second %g, need %g)", rmsP,
                        rmsQ, kMinSpread);
        return std::nullopt;
    }
    // First points with a spread of 2 and second points with a spread of 5 give a scale of 2.5.
    const double scale = rmsQ / rmsP;

    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d u = svd.matrixU();
    Eigen::Matrix3d v = svd.matrixV();
    // A mirrored best fit becomes the nearest proper rotation: the axis of the smallest singular
    // value turns the other way.
    if ((v * u.transpose()).determinant() < 0.0)
        v.col(2) = -v.col(2);
    // With h = U S V^T summed from p' q'^T, V U^T turns the first set onto the second; swapping
    // the factors would give the inverse turn.
    Eigen::Matrix3d r = v * u.transpose();
    if (transposedRotation)
        r.transposeInPlace();

    glm::mat4 rotation(1.0f);
    // glm indexes the column first and Eigen the row first, hence the swapped indices.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            rotation[col][row] = static_cast<float>(r(row, col));
    const glm::vec3 cp(static_cast<float>(mp.x()), static_cast<float>(mp.y()), static_cast<float>(mp.z()));
    const glm::vec3 cq(static_cast<float>(mq.x()), static_cast<float>(mq.y()), static_cast<float>(mq.z()));
    const float l = static_cast<float>(scale);
    return glm::translate(glm::mat4(1.0f), cq) * rotation * glm::scale(glm::mat4(1.0f), glm::vec3(l))
           * glm::translate(glm::mat4(1.0f), -cp);
}

glm::quat RotationBetween(const glm::vec3& a, const glm::vec3& b)
{
    const float la = glm::length(a);
    const float lb = glm::length(b);
    // The negated comparisons also catch NaN lengths.
    if (!(la > 0.0f) || !(lb > 0.0f) || !std::isfinite(la) || !std::isfinite(lb))
        return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    const glm::vec3 ua = a / la;
    const glm::vec3 ub = b / lb;
    const glm::vec3 axis = glm::cross(ua, ub);
    // (1 + cos, axis * sin) is a multiple of the half-angle quaternion, so normalising it gives
    // the full turn. At 90 degrees w is 1 and the axis has length 1, a half angle of 45 degrees.
    const float w = 1.0f + glm::dot(ua, ub);
    if (w <= 1e-6f)
    {
        // Opposite directions: half a turn about any axis perpendicular to a.
        glm::vec3 perpendicular = glm::cross(ua, glm::vec3(1.0f, 0.0f, 0.0f));
        // This cross product vanishes when a lies along x; the y axis then serves instead.
        if (glm::dot(perpendicular, perpendicular) < 1e-6f)
            perpendicular = glm::cross(ua, glm::vec3(0.0f, 1.0f, 0.0f));
        perpendicular = glm::normalize(perpendicular);
        return glm::quat(0.0f, perpendicular.x, perpendicular.y, perpendicular.z);
    }
    return glm::normalize(glm::quat(w, axis.x, axis.y, axis.z));
}

glm::mat4 TransposeMat4(const glm::mat4& m)
{
    return glm::transpose(m);
}
