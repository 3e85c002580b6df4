/*
 * Adds to a point a notification after each matrix write and a second placement that is stored
 * independently of the first.
 */
#include "interactiveobject/interactivepointdualtransformation.h"

#include "sbframework/sbassert.h"

void InteractivePointDualTransformation::SetTransformation(const glm::mat4& transformation)
{
    // The base stores first, so the callback reads the new placement. It may call
    // SetSecondTransformation without recursion, since that fires nothing.
    InteractivePoint::SetTransformation(transformation);
    if (m_transformationCallback)
        m_transformationCallback();
}

void InteractivePointDualTransformation::SetSecondTransformation(const glm::vec3& position, const glm::mat4& rotation)
{
    m_secondRotation = rotation;
    m_secondPosition = position;
    // The report names the site the log format fixes.
    VXASSERT_AT("interactiveobject/interactivepointdualtransformation", 21, m_secondRotation[3][3] == 1.f,
                "rotationMatrix[3][3] is not 1.f");
}
