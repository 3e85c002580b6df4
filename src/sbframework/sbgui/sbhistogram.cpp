/*
 * Hands the bins, colour matrix and thresholds to the quad's shader just before the base class
 * draws that quad. The bins go directly into the GL program, the other two into the material
 * instance's values.
 */
#include "sbframework/sbgui/sbhistogram.h"

#include "sbframework/sbmaterials/sbmaterial.h"

SB::Histogram::Histogram() : m_bins(kDefaultBinCount, glm::vec4(0.0f)) {}

std::unique_ptr<SB::GUIElement> SB::Histogram::CloneSelf() const
{
    return std::unique_ptr<GUIElement>(new Histogram(*this));
}

void SB::Histogram::Draw(const glm::mat4& viewProjection, bool recurse)
{
    const std::shared_ptr<MaterialInstance>& instance = m_proxy.GetMaterial();
    Shader* shader = instance ? instance->GetShader() : nullptr;
    if (shader && instance->GetMaterial())
    {
        Material& material = *instance->GetMaterial();
        // glUniform4fv writes to whichever program is current, so this one must be bound first.
        UseProgram(shader->GetProgramID());
        const Shader::Uniform bins = shader->GetUniform("u_histogram[0]");
        // Location -1 means the linked program has no such uniform; the emptiness test guards
        // m_bins[0], since SetValues accepts a vector of any length.
        if (bins.location != -1 && !m_bins.empty())
        {
            glUniform4fv(bins.location, static_cast<GLsizei>(m_bins.size()), &m_bins[0].x);
            // The block's copy of the array's first element is uploaded again by the draw.
            if (Parameter* first = material.FindParameter("u_histogram[0]"))
                if (first->GetType() == Shader::SB_FLOAT_VEC4)
                    first->SetVec4(instance->GetValues(), m_bins[0]);
        }
        if (Parameter* matrix = material.FindParameter("u_colorMatrix"))
            matrix->SetMat4(instance->GetValues(), m_colorMatrix);
        if (Parameter* thresholds = material.FindParameter("u_xThresholds"))
            thresholds->SetVec2(instance->GetValues(), m_thresholds);
    }
    GUIElement::Draw(viewProjection, recurse);
}
