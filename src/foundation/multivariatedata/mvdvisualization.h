// MVD::Visualization: the project's multivariate dataset (mvdloader.h) as a scatter plot inside a
// grabbable unit box standing in the scene. Every data row is a small sphere (a glyph) whose x, y
// and z come from three chosen columns and whose colour comes from a fourth; the box carries a
// grid, axis lines, axis labels and a colour legend. The box is an InteractiveBox registered in
// Core's object scene, so the grab tool moves and scales it; its transformation and the choice of
// columns are shared with the other users (items MVDTransformation and MVDAxisIndex), and the
// choice is stored in the project ("mvdAxisIndex", VoxelProject::SaveMVDAxisIndex).
//
// Normalisation: a value x of a column with range [min, max] lands at t = (x - min) / (max - min)
// along its axis (a text: its position among the column's categories). A column whose max equals
// its min puts every value at 0.5. Missing values are normalised like any other and land far
// outside the box. The colour axis maps t through the ramp R = max(0, 255 - 2 |255 t|),
// G = max(0, 255 - 2 |255 t - 255|), B = max(0, 255 - 2 |255 t - 127.5|), truncated, A = 255: red
// at 0, blue at 0.5, green at 1.
//
// Axis index: the columns shown on x, y, z and as colour; -1 for none. Values from the store or
// from other users that name no column leave that axis unused.
//
// Made by the voxel project for its dataset when the project file opens; VoxelProject::Update
// calls Update once per frame; the multivariate data tool shows, hides and assigns axes. Drawing
// goes into Core's geometry renderer (scene coordinates); labels need the label texture factory
// (none without GL). Frame-loop thread only.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "foundation/multivariatedata/mvdloader.h"

class Core;
class GeometryRenderer;
class InteractiveBox;

namespace MVD
{
struct Glyph
{
    glm::vec3 position{0.0f};              // unit-box coordinates
    glm::ivec4 color{255, 30, 10, 255};    // RGBA 0..255
};

class Visualization
{
public:
    Visualization(Core* core, DataSet data);
    ~Visualization();
    Visualization(const Visualization&) = delete;
    Visualization& operator=(const Visualization&) = delete;

    // Follows the shared box and axes, then draws grid, axes, legend and glyphs (nothing while
    // hidden).
    void Update();
    // Rebuilds the glyphs from the axis index.
    void UpdateAxes();
    // Assigns column (-1: none) to axis (0 x, 1 y, 2 z, 3 colour) and shares the axis index;
    // ignored for an axis outside 0..3 or a column outside -1..columnCount - 1.
    void SetAxisIndex(int column, int axis);
    glm::ivec4 GetAxisIndex() const { return m_axisIndex; }
    // Takes the stored "mvdAxisIndex" when any of its components is not 0.
    void LoadAxisIndex(const ProjectIO::DBAccessor& db);
    // Shows or hides the plot; a hidden plot cannot be grabbed.
    void SetVisible(bool visible);
    bool GetVisible() const { return m_visible; }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }

    std::shared_ptr<InteractiveBox> GetInteractiveBox() const { return m_box; }
    const DataSet& GetDataSet() const { return m_data; }
    const std::vector<Glyph>& GetGlyphs() const { return m_glyphs; }
    // A unit-box point in the scene: the box's transformation x (p, 1).
    glm::vec3 ToWorld(const glm::vec3& p) const;
    // The colour ramp of a normalised value (see the header comment); non-finite values give 0
    // channels where the formula would.
    static glm::ivec4 Ramp(float t);
    // Whether c names a column of the dataset.
    bool NamesColumn(int c) const { return c >= 0 && c < m_data.columnCount && size_t(c) < m_data.columns.size(); }

private:
    void FillAxis(const Column& column, int axis);
    void DrawGrid(GeometryRenderer& renderer) const;
    void DrawAxes(GeometryRenderer& renderer) const;
    void DrawColourLegend(GeometryRenderer& renderer) const;
    // One billboard label: text measured in font, white on a clear ground, at unit-box point q.
    void DrawLabel(GeometryRenderer& renderer, const std::string& text, const glm::vec3& q, int font) const;
    // Normalised position of a value k of column c: (x - min) / (max - min), 0.5 when max = min.
    static float Normalised(const Column& column, float x);
    // Follows the world state's box and axes.
    void FollowSharedState();

    DataSet m_data;
    std::vector<Glyph> m_glyphs;
    std::shared_ptr<InteractiveBox> m_box;
    Core* m_core;
    bool m_visible = true;
    std::pair<bool, bool> m_areMenusDirty{false, false};
    glm::ivec4 m_axisIndex{-1};
    bool m_reportedSharedAxes = false;
};
} // namespace MVD
