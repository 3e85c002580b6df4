/*
 * Draws table rows as coloured spheres in a movable unit box and keeps the box and the axis choice
 * in step with other users. m_axisIndex picks the columns, UpdateAxes normalises them through
 * FillAxis into m_glyphs, and Update transforms and draws those glyphs. After SetAxisIndex or
 * LoadAxisIndex, UpdateAxes must run, or the spheres keep showing the old columns while the labels
 * already name the new ones. Update takes in the shared state before it draws, so one frame uses
 * one transformation throughout.
 */
#include "foundation/multivariatedata/mvdvisualization.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "sbframework/sbtextengine/textengine.h"
#include "statesync/worldstate.h"

namespace
{
constexpr glm::ivec4 kGridColour{35, 35, 35, 35};
constexpr glm::ivec4 kAxisColour{10, 10, 10, 255};
constexpr glm::ivec4 kWhite{255, 255, 255, 255};

// max(0, v) truncated toward zero; a value that is no number gives 0.
int Channel(float v)
{
    // The comparison is false for NaN, which therefore gives 0. The cap comes before the cast
    // because converting an infinite float to int is undefined.
    return v > 0.0f ? int(std::min(v, 255.0f)) : 0;
}

std::string Format(const char* format, float value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, double(value));
    return text;
}
} // namespace

MVD::Visualization::Visualization(Core* core, DataSet data)
    : m_data(std::move(data)), m_box(std::make_shared<InteractiveBox>()), m_core(core)
{
    m_box->SetSize(glm::vec3(1.0f));
    // Columns are assigned in table order: a table of three gives (0, 1, 2, -1), so no colour
    // axis. The count is read from m_data because the parameter has been moved from. No glyphs
    // exist until UpdateAxes runs.
    for (int i = 0; i < 4; ++i)
        m_axisIndex[i] = m_data.columnCount > i ? i : -1;
}

MVD::Visualization::~Visualization() = default;

glm::vec3 MVD::Visualization::ToWorld(const glm::vec3& p) const
{
    return glm::vec3(m_box->GetTransformation() * glm::vec4(p, 1.0f));
}

glm::ivec4 MVD::Visualization::Ramp(float t)
{
    // At t = 0.25, x is 63.75: red and blue are both 255 - 127.5 = 127.5 and green is negative,
    // which gives (127, 0, 127, 255).
    const float x = 255.0f * t;
    return glm::ivec4(Channel(255.0f - 2.0f * std::fabs(x)), Channel(255.0f - 2.0f * std::fabs(x - 255.0f)),
                      Channel(255.0f - 2.0f * std::fabs(x - 127.5f)), 255);
}

float MVD::Visualization::Normalised(const Column& column, float x)
{
    const float min = column.GetMin(), max = column.GetMax();
    // Equal bounds would divide by zero below. Otherwise 15 in the range 10..30 gives 0.25; the
    // result is not clamped, so a value outside the range stays outside 0..1.
    if (max == min)
        return 0.5f;
    return (x - min) / (max - min);
}

void MVD::Visualization::SetVisible(bool visible)
{
    m_visible = visible;
    m_box->m_enabled = visible;
}

void MVD::Visualization::SetAxisIndex(int column, int axis)
{
    if (axis < 0 || axis > 3 || column < -1 || column >= m_data.columnCount)
        return;
    // The glyphs are not rebuilt here. When the same choice comes back through the world state it
    // equals m_axisIndex, so FollowSharedState does not rebuild them either.
    m_axisIndex[axis] = column;
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateMVDAxisIndex(m_axisIndex);
}

void MVD::Visualization::LoadAxisIndex(const ProjectIO::DBAccessor& db)
{
    // A missing key and a stored (0, 0, 0, 0) look alike here, and both keep the current choice.
    // The components are not range-checked; NamesColumn guards their later use as indices.
    const glm::ivec4 stored = db.Get<glm::ivec4>(db.FullKey("mvdAxisIndex").c_str(), glm::ivec4(0));
    if (stored != glm::ivec4(0))
        m_axisIndex = stored;
}

void MVD::Visualization::FillAxis(const Column& column, int axis)
{
    for (size_t k = 0; k < column.GetSize(); ++k)
    {
        // The list grows to the length of the longest assigned column. Past the end of a shorter
        // column a glyph keeps its default for that axis: coordinate 0, or the default colour.
        if (k >= m_glyphs.size())
            m_glyphs.emplace_back();
        const float t = Normalised(column, column.GetNumber(k));
        if (axis < 3)
            m_glyphs[k].position[axis] = t;
        else
            m_glyphs[k].color = Ramp(t);
    }
}

void MVD::Visualization::UpdateAxes()
{
    // Starting from an empty list resets the coordinates and colours of axes that no longer name a
    // column.
    m_glyphs.clear();
    for (int axis = 0; axis < 4; ++axis)
        if (NamesColumn(m_axisIndex[axis]))
            FillAxis(*m_data.columns[size_t(m_axisIndex[axis])], axis);
}

void MVD::Visualization::FollowSharedState()
{
    const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    // While the box is held its own transformation wins and the shared one is not read, so an
    // older shared value cannot pull it back out of the user's hand.
    if (m_box->m_grabStarted)
    {
        // Published while held, and once more after the release.
        if (client)
            client->UpdateMVDTransform(m_box->GetTransformation());
        if (!m_box->m_grabbed)
            m_box->m_grabStarted = false;
    }
    else if (!m_box->m_grabbed && world)
    {
        // An all-zero matrix counts as nothing shared; applying it would collapse the whole plot
        // into one point.
        const glm::mat4 shared = world->GetMVDTransformation();
        if (shared != m_box->GetTransformation() && shared != glm::mat4(0.0f))
            m_box->SetTransformation(shared);
    }
    if (!world)
        return;
    const glm::ivec4 axes = world->GetMVDAxisIndex();
    if (axes == m_axisIndex || axes == glm::ivec4(0))
        return;
    // One bad component rejects all four before anything is assigned, so the axes never become a
    // mixture of old and new. The flag keeps the warning from repeating every frame.
    for (int i = 0; i < 4; ++i)
        if (axes[i] < -1 || axes[i] >= m_data.columnCount)
        {
            if (!m_reportedSharedAxes)
                Print(PRINT_WARNING, "Multivariate data %s: the shared axes (%d %d %d %d) name columns it does not "
                                     "have (%d); ignored", m_data.name.c_str(), axes.x, axes.y, axes.z, axes.w,
                      m_data.columnCount);
            m_reportedSharedAxes = true;
            return;
        }
    m_axisIndex = axes;
    UpdateAxes();
}

void MVD::Visualization::Update()
{
    if (!m_visible)
        return;
    FollowSharedState();
    GeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
    if (!renderer)
        return;
    DrawGrid(*renderer);
    DrawAxes(*renderer);
    DrawColourLegend(*renderer);
    for (const Glyph& glyph : m_glyphs)
        renderer->AddVertex(ToWorld(glyph.position), 0.002f, glyph.color);
    renderer->EndSWCSpheres();
}

void MVD::Visualization::DrawGrid(GeometryRenderer& renderer) const
{
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; j <= 4; ++j)
            for (int k = 0; k < 3; ++k)
            {
                // Each line runs along axis b and is placed by i on k and by j on a. For i = 1, j
                // = 2, k = 0 it goes from (0.25, 0.5, 0) to (0.25, 0.5, 1); in all there are 3 *
                // 25 lines.
                const int a = (k + 1) % 3, b = (k + 2) % 3;
                glm::vec3 p0(0.0f);
                p0[k] = float(i) * 0.25f;
                p0[a] = float(j) * 0.25f;
                glm::vec3 p1 = p0;
                p1[b] = 1.0f;
                renderer.AddVertex(ToWorld(p0), 0.001f, kGridColour);
                renderer.AddVertex(ToWorld(p1), 0.001f, kGridColour);
                renderer.EndCylinderStrip();
            }
}

void MVD::Visualization::DrawLabel(GeometryRenderer& renderer, const std::string& text, const glm::vec3& q,
                                   int font) const
{
    LabelTextureFactory* factory = m_core ? m_core->GetLabelTextureFactory() : nullptr;
    if (!factory)
        return;
    const glm::ivec2 size = TextEngine::GetInstance()->MeasureText(text, kWhite, font);
    renderer.SetTexture(factory->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.0f), font, size), size,
                        size / 2);
    renderer.AddVertex(ToWorld(q), m_box->GetScale() * 0.0005f, kWhite);
    renderer.EndBillboards();
}

void MVD::Visualization::DrawAxes(GeometryRenderer& renderer) const
{
    const float s = m_box->GetScale();
    const int n = std::min(m_data.columnCount, 3);
    for (int i = 0; i < n; ++i)
    {
        // The axes form a single strip that returns to the origin before each one: origin, x end,
        // origin, y end, origin, z end.
        glm::vec3 unit(0.0f);
        unit[i] = 1.0f;
        renderer.AddVertex(ToWorld(glm::vec3(0.0f)), s * 0.005f, kAxisColour);
        renderer.AddVertex(ToWorld(unit), s * 0.005f, kAxisColour);
    }
    if (n > 0)
        renderer.EndCylinderStrip();

    if (!m_core || !m_core->GetLabelTextureFactory())
        return;
    TextEngine* engine = TextEngine::GetInstance();
    engine->SetDPI(72, 72);
    const int font = engine->GetFontId("Large");
    for (int j = 0; j < n; ++j)
    {
        if (!NamesColumn(m_axisIndex[j]))
            continue;
        const Column& column = *m_data.columns[size_t(m_axisIndex[j])];
        glm::vec3 q(-0.01f);
        if (column.GetType() == STRING_COLUMN)
        {
            // The map's key order is the order GetNumber counts in, so each text is labelled where
            // its rows lie. Three texts land at 0, 0.5 and 1.
            int k = 0;
            for (const auto& entry : column.GetCategories())
            {
                q[j] = Normalised(column, float(k++));
                DrawLabel(renderer, entry.first, q, font);
            }
            continue;
        }
        q[j] = 0.5f;
        DrawLabel(renderer, column.GetName(), q, font);
        q[j] = 1.0f;
        DrawLabel(renderer, Format(column.GetType() == INT_COLUMN ? "%.f" : "%.3f", column.GetMax()), q, font);
    }
}

void MVD::Visualization::DrawColourLegend(GeometryRenderer& renderer) const
{
    if (m_data.columnCount < 4)
        return;
    const float s = m_box->GetScale();
    // The legend edge repeats the values of Ramp: z = 1 is green, 0.5 blue and 0 red. A change to
    // the ramp must be made here too.
    renderer.AddVertex(ToWorld(glm::vec3(1.0f, 1.0f, 1.0f)), s * 0.005f, glm::ivec4(0, 255, 0, 255));
    renderer.AddVertex(ToWorld(glm::vec3(1.0f, 1.0f, 0.5f)), s * 0.005f, glm::ivec4(0, 0, 255, 255));
    renderer.AddVertex(ToWorld(glm::vec3(1.0f, 1.0f, 0.0f)), s * 0.005f, glm::ivec4(255, 0, 0, 255));
    renderer.EndCylinderStrip();

    if (!m_core || !m_core->GetLabelTextureFactory() || !NamesColumn(m_axisIndex[3]))
        return;
    TextEngine* engine = TextEngine::GetInstance();
    engine->SetDPI(72, 72);
    const int font = engine->GetFontId("Large");
    const Column& column = *m_data.columns[size_t(m_axisIndex[3])];
    if (column.GetType() == STRING_COLUMN)
    {
        int k = 0;
        for (const auto& entry : column.GetCategories())
            DrawLabel(renderer, entry.first, glm::vec3(1.01f, 1.01f, Normalised(column, float(k++))), font);
        return;
    }
    const char* format = column.GetType() == INT_COLUMN ? "%.0f" : "%.3f";
    DrawLabel(renderer, column.GetName(), glm::vec3(1.01f, 1.01f, 0.5f), font);
    DrawLabel(renderer, Format(format, column.GetMax()), glm::vec3(1.01f, 1.01f, 1.0f), font);
    DrawLabel(renderer, Format(format, column.GetMin()), glm::vec3(1.01f, 1.01f, 0.0f), font);
}
