// The math of the transformation tool: the least-squares similarity transform (rotation,
// uniform scale, translation) that carries one point set onto another, used to register
// surfaces to their volume or one project to another by point pairs, and the shortest-arc
// rotation between two directions, used by the two-handed turn.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

// One correspondence: first is the point to be moved, second where it belongs.
using PointPair = std::pair<glm::vec3, glm::vec3>;

// The similarity transform F with F x (first, 1) closest to (second, 1) in the least-squares
// sense over all pairs: translate(mq) x R x scale(l) x translate(-mp), with mp and mq the
// centroids, l the ratio of the root-mean-square distances of the second and the first points
// from their centroids and R the proper rotation (determinant +1) of the best fit of the centred
// point sets (Kabsch; a fit that would mirror the points takes the nearest proper rotation).
// With transposedRotation the rotation block is R's transpose (the inverse turn).
// No value (and a log line) when there are no pairs, a coordinate is not finite, or either point
// set has no spread (all its points within 1e-6 of their centroid): no similarity is defined then.
std::optional<glm::mat4> FitSimilarityTransform(const std::vector<PointPair>& pairs, bool transposedRotation);

// The rotation that turns direction a onto direction b along the shortest arc, by the full angle
// between them whatever the vectors' lengths. Opposite directions turn by half a turn about an
// axis perpendicular to a. A zero vector gives the identity.
glm::quat RotationBetween(const glm::vec3& a, const glm::vec3& b);

glm::mat4 TransposeMat4(const glm::mat4& m);
