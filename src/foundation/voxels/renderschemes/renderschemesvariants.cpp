// Variant enumeration, render and option activation, and the uniform upload.
#include <cstdio>
#include <set>

#include <json/json.h>

#include "foundation/voxels/renderschemes/renderschemes.h"
#include "logging.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbreport.h"

namespace
{
constexpr const char* kSource = "foundation/voxels/renderschemes/renderschemes";
// Rules that switch each other off could recurse without end when variants are missing.
constexpr int kMaxRuleDepth = 16;

using Option = RenderSchemes::Render::Option;

// Takes the last remaining option off; the combinations without it come first, then those with
// it, which gives variant k the options whose bits are set in k and a suffix that lists the
// highest option first.
void Enumerate(const RenderSchemes::Render& render, std::vector<Option> chosen, std::vector<Option> remaining,
               const std::map<std::string, RenderSchemes::Render::Rule>& rules,
               std::vector<RenderSchemes::VariantPlan>& plans)
{
    // Each level settles one option and calls itself twice, so n options reach 2^n combinations.
    // Options A and B give {}, {A}, {B}, {B, A} in that order. The first call gets copies because
    // the second still needs both lists.
    if (!remaining.empty())
    {
        Option last = remaining.back();
        remaining.pop_back();
        Enumerate(render, chosen, remaining, rules, plans);
        chosen.push_back(std::move(last));
        Enumerate(render, std::move(chosen), std::move(remaining), rules, plans);
        return;
    }
    // The names are collected before the rules are tested, because a rule may name an option that
    // stands later in chosen.
    std::set<std::string> names;
    for (const Option& o : chosen)
        names.insert(o.name);
    // If B's rule activates A, {B} is dropped and {B, A} stays; if it deactivates A, the reverse
    // holds. A dropped combination moves the later plans down by one, so from there on a plan's
    // index no longer equals its bit pattern.
    for (const Option& o : chosen)
    {
        auto rule = rules.find(o.defines);
        if (rule == rules.end())
            continue;
        for (const std::string& a : rule->second.activated)
            if (!names.count(a))
                return;
        for (const std::string& d : rule->second.deactivated)
            if (names.count(d))
                return;
    }
    RenderSchemes::VariantPlan plan;
    plan.suffix = render.GetDefaultDefines();
    for (const Option& o : chosen)
        plan.suffix += "-" + o.defines;
    plan.chosen = std::move(chosen);
    plans.push_back(std::move(plan));
}

// Clears the marks before MarkStatus sets them anew, so none is left from the variant active
// before.
template <typename P> void ResetStatus(std::vector<P>& list)
{
    for (P& p : list)
        p.status = false;
}

template <typename P> void MarkStatus(std::vector<P>& list, const char* uniform)
{
    for (P& p : list)
        if (p.uniform == uniform)
            p.status = true;
}

// The overloads let UploadAll choose the GL call by the type of GetValue(). glUniform writes to
// the program in use, so Apply selects the program first.
void Upload(GLint location, float v)
{
    glUniform1fv(location, 1, &v);
}
void Upload(GLint location, const glm::vec2& v)
{
    glUniform2fv(location, 1, &v[0]);
}
void Upload(GLint location, const glm::vec3& v)
{
    glUniform3fv(location, 1, &v[0]);
}
void Upload(GLint location, const glm::vec4& v)
{
    glUniform4fv(location, 1, &v[0]);
}

template <typename P> void UploadAll(const std::vector<P>& list, const SB::Shader& shader)
{
    for (const P& p : list)
    {
        // Location -1 means that this variant's program has no such uniform.
        const GLint location = shader.GetUniform(p.uniform.c_str()).location;
        if (location != -1)
            Upload(location, p.GetValue());
    }
}

// The largest float has 39 digits before the point, so sign, point and five decimals bring the
// text to 46 characters at most, within the buffer. Values smaller than 0.000005 in size are
// written as zero.
std::string Format(float v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.5f", v);
    return text;
}

std::string Format(const glm::vec2& v)
{
    return Format(v.x) + " " + Format(v.y);
}
std::string Format(const glm::vec3& v)
{
    return Format(v.x) + " " + Format(v.y) + " " + Format(v.z);
}
std::string Format(const glm::vec4& v)
{
    return Format(v.x) + " " + Format(v.y) + " " + Format(v.z) + " " + Format(v.w);
}

template <typename P> void AddToMap(const std::vector<P>& list, std::map<std::string, std::string>& map)
{
    for (const P& p : list)
        map[p.uniform] = Format(p.value);
}
} // namespace

// Lists the permitted combinations without compiling anything. The one without options breaks no
// rule and comes first, so an empty result means that too many options were passed.
std::vector<RenderSchemes::VariantPlan>
RenderSchemes::PlanVariants(const Render& render, const std::vector<Render::Option>& options)
{
    std::vector<VariantPlan> plans;
    // Each further option doubles the combinations, ten of them giving 1024, so the limit is
    // tested before the recursion starts.
    if (options.size() > static_cast<size_t>(kMaxOptionsPerRender))
    {
        Print(PRINT_ERROR, "Render %s has %zu options; at most %d are combined", render.m_name.c_str(),
              options.size(), kMaxOptionsPerRender);
        return plans;
    }
    Enumerate(render, {}, options, render.m_rules, plans);
    return plans;
}

// ---- Render ------------------------------------------------------------------------------------

void RenderSchemes::Render::ResetParametersStatus()
{
    ResetStatus(m_floatParameters);
    ResetStatus(m_vec2Parameters);
    ResetStatus(m_vec3Parameters);
    ResetStatus(m_vec4Parameters);
}

// Name and type must both agree: a vec3 uniform does not mark a float parameter of the same name.
// Types without a parameter list, such as samplers, are passed over.
void RenderSchemes::Render::SetParametersStatusIfName(const char* uniform, SB::Shader::SB_TYPE type)
{
    if (!uniform)
        return;
    switch (type)
    {
    case SB::Shader::SB_FLOAT:
        MarkStatus(m_floatParameters, uniform);
        break;
    case SB::Shader::SB_FLOAT_VEC2:
        MarkStatus(m_vec2Parameters, uniform);
        break;
    case SB::Shader::SB_FLOAT_VEC3:
        MarkStatus(m_vec3Parameters, uniform);
        break;
    case SB::Shader::SB_FLOAT_VEC4:
        MarkStatus(m_vec4Parameters, uniform);
        break;
    default:
        break;
    }
}

// Matches the parameters' status to the shader in use; an index outside the variants leaves them
// all unmarked. A variant that did not compile is reported, but m_activeVariant stays, so
// IsOptionEnabled still shows the requested combination.
void RenderSchemes::Render::ActivateVariant()
{
    ResetParametersStatus();
    if (m_activeVariant < 0 || static_cast<size_t>(m_activeVariant) >= m_variants.size())
        return;
    Variant& variant = m_variants[static_cast<size_t>(m_activeVariant)];
    if (!variant.valid)
    {
        const int fallback = FirstValidVariant();
        if (fallback >= 0)
            Print(PRINT_ERROR, "Render %s: variant %d did not compile; drawing with variant %d instead",
                  m_name.c_str(), m_activeVariant, fallback);
        else
            Print(PRINT_ERROR, "Render %s: no variant compiled; the render draws nothing", m_name.c_str());
    }
    SB::Shader* shader = GetShader();
    // The shader holds the iterator's position, so the walk must be set back to the start.
    shader->ResetUniformIterator();
    const char* name = nullptr;
    while (SB::Shader::Uniform* uniform = shader->NextUniform(&name))
        if (uniform->location != -1)
            SetParametersStatusIfName(name, static_cast<SB::Shader::SB_TYPE>(uniform->type));
}

void RenderSchemes::Render::SetActiveVariant(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_variants.size())
    {
        Print(PRINT_WARNING,
              "Attempt to set active variant to %d ignored; only %d variants exist for current shader.",
              index, static_cast<int>(m_variants.size()));
        SB::ReportLocation(kSource, 852);
        return;
    }
    m_activeVariant = index;
    ActivateVariant();
}

bool RenderSchemes::Render::IsOptionEnabled(const std::string& name) const
{
    if (m_activeVariant < 0 || static_cast<size_t>(m_activeVariant) >= m_variants.size())
        return false;
    return m_variants[static_cast<size_t>(m_activeVariant)].options.count(name) != 0;
}

void RenderSchemes::Render::EnableOption(const std::string& name, bool enable, bool applyRules)
{
    EnableOptionAt(name, enable, applyRules, 0);
}

// Looks for a variant with exactly the wanted names. If there is none and rules apply, the options
// that the rule deactivates go off first. With {A} active and B deactivating A, {A, B} is not
// found, A goes off, and the repeated request finds {B}.
void RenderSchemes::Render::EnableOptionAt(const std::string& name, bool enable, bool applyRules, int depth)
{
    if (depth > kMaxRuleDepth)
    {
        Print(PRINT_WARNING, "Render %s: the option rules around %s do not settle; option left as it is",
              m_name.c_str(), name.c_str());
        return;
    }
    std::map<std::string, Option> wanted;
    if (m_activeVariant >= 0 && static_cast<size_t>(m_activeVariant) < m_variants.size())
        wanted = m_variants[static_cast<size_t>(m_activeVariant)].options;
    if (wanted.count(name))
    {
        if (enable)
            return;
        wanted.erase(name);
    }
    else
    {
        if (!enable)
            return;
        // Only names are compared below, so an empty Option will do as the value.
        wanted.emplace(name, Option{});
    }

    bool matched = false;
    for (size_t i = 0; i < m_variants.size(); ++i)
    {
        const auto& options = m_variants[i].options;
        if (options.size() != wanted.size())
            continue;
        bool same = true;
        // Both maps are sorted by name and equal in size, so one parallel walk is enough and b
        // cannot run past its end.
        for (auto a = options.cbegin(), b = wanted.cbegin(); a != options.cend(); ++a, ++b)
            if (a->first != b->first)
            {
                same = false;
                break;
            }
        if (same)
        {
            m_activeVariant = static_cast<int>(i);
            matched = true;
            break;
        }
    }
    if (!matched && applyRules)
    {
        auto rule = m_rules.find(name);
        if (rule != m_rules.end())
        {
            const std::vector<std::string> deactivated = rule->second.deactivated;
            for (const std::string& d : deactivated)
            {
                bool own = false;
                // Only the render's own options are switched off; extra ones passed to Reload
                // stay.
                for (const Option& o : m_options)
                    own = own || o.name == d;
                if (wanted.count(d) && own)
                    EnableOptionAt(d, false, true, depth + 1);
            }
            // The repeat starts from the variant the loop left and applies no rules, so it cannot
            // come back here. Without a match the variant stays.
            EnableOptionAt(name, true, false, depth + 1);
            return;
        }
    }
    ActivateVariant();
}

void RenderSchemes::Render::Apply()
{
    SB::Shader* shader = GetShader();
    if (shader->GetProgramID() == 0xFFFFFFFFu)
        return; // nothing compiled: there is no program to feed
    SB::UseProgram(shader->GetProgramID());
    UploadAll(m_floatParameters, *shader);
    UploadAll(m_vec2Parameters, *shader);
    UploadAll(m_vec3Parameters, *shader);
    UploadAll(m_vec4Parameters, *shader);
}

void RenderSchemes::Render::Reload(const std::vector<Option>& extraOptions)
{
    // m_options itself stays unchanged. Extras come last, so in the order of PlanVariants the
    // combinations without them keep their places at the front.
    std::vector<Option> options = m_options;
    options.insert(options.end(), extraOptions.begin(), extraOptions.end());
    BuildVariants(*this, options);
    // When 8 variants shrink to 4, index 6 falls back to 0 and index 3 is kept.
    if (m_activeVariant < 0 || static_cast<size_t>(m_activeVariant) >= m_variants.size())
        m_activeVariant = 0;
}

// Only records the lists; variants already built stay until they are built again, as Reload does.
void RenderSchemes::Render::SetOptionsAndRules(const std::vector<Option>& options,
                                               const std::map<std::string, Rule>& rules)
{
    m_options = options;
    m_rules = rules;
}

std::map<std::string, std::string> RenderSchemes::Render::ToMap() const
{
    std::map<std::string, std::string> map;
    AddToMap(m_floatParameters, map);
    AddToMap(m_vec2Parameters, map);
    AddToMap(m_vec3Parameters, map);
    AddToMap(m_vec4Parameters, map);
    return map;
}

// ---- Render activation -------------------------------------------------------------------------

void RenderSchemes::ActivateRender(int index, bool direct)
{
    if (index < 0 || index >= GetRenderCount())
    {
        Print(PRINT_WARNING, "Render %d does not exist (%d renders); the current render stays %d", index,
              GetRenderCount(), m_currentRender);
        return;
    }
    // The direct form keeps the render's own values and options; the other form carries over those
    // of the render that was current.
    if (direct)
    {
        m_currentRender = index;
        m_renders[static_cast<size_t>(index)].ActivateVariant();
        return;
    }
    // The state is copied before the index changes. It passes through text of six significant
    // digits, so 0.12345678 arrives as 0.123457.
    Render* previous = GetCurrentRender();
    Json::Value state;
    std::map<std::string, bool> enabled;
    if (previous)
    {
        state = previous->Serialize();
        for (const Render::Option& option : previous->m_options)
            enabled[option.name] = previous->IsOptionEnabled(option.name);
    }
    m_currentRender = index;
    Render& render = m_renders[static_cast<size_t>(index)];
    render.Deserialize(state);
    // Options that are off are carried too. A name that neither the new render's variants nor its
    // rules know changes nothing.
    for (const auto& [name, on] : enabled)
        render.EnableOption(name, on, true);
    // EnableOption returns early for an option already in the wanted state, so the status is
    // refreshed here in every case.
    render.ActivateVariant();
}

void RenderSchemes::IncreaseCurrentRender()
{
    const int count = GetRenderCount();
    // The modulo below is undefined for a count of zero.
    if (count == 0)
        return;
    m_currentRender = (m_currentRender + 1) % count;
    ActivateRender(m_currentRender, false);
}

void RenderSchemes::DecreaseCurrentRender()
{
    const int count = GetRenderCount();
    if (count == 0)
        return;
    // Adding count - 1 keeps the left side from going negative: with 3 renders, 0 goes to 2 and 2
    // goes to 1.
    m_currentRender = (m_currentRender + count - 1) % count;
    ActivateRender(m_currentRender, false);
}

void RenderSchemes::ApplyCurrentRender()
{
    if (Render* render = GetCurrentRender())
        render->Apply();
}
