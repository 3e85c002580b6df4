// The multivariate scatter plot without GL: default axes, glyph positions and ramp colours (red
// at the minimum, blue in the middle, green at the maximum), text categories, a column whose max
// equals its min, the axis-index range checks, the grid and legend drawn into the core's geometry
// renderer, and the box and axes shared with other users (taken over while not held, ignored
// while held, published once more after a release).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/idlemultiplayerclient.h"
#include "core.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "statesync/worldstate.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class PlotClient : public TestUtil::IdleMultiplayerClient
{
public:
    void UpdateMVDTransform(const glm::mat4& m) override { transforms.push_back(m); }
    void UpdateMVDAxisIndex(const glm::ivec4& a) override { axes.push_back(a); }
    std::vector<glm::mat4> transforms;
    std::vector<glm::ivec4> axes;
};

std::shared_ptr<MVD::Column> Floats(std::initializer_list<const char*> values, const char* name = "")
{
    auto c = std::make_shared<MVD::FloatColumn>();
    c->SetName(name);
    for (const char* v : values)
        c->AddValue(v);
    return c;
}

std::shared_ptr<MVD::Column> Texts(std::initializer_list<const char*> values)
{
    auto c = std::make_shared<MVD::StringColumn>();
    for (const char* v : values)
        c->AddValue(v);
    return c;
}

MVD::DataSet Data(std::vector<std::shared_ptr<MVD::Column>> columns)
{
    MVD::DataSet d;
    d.name = "d";
    for (const auto& c : columns)
        d.columnTypes.push_back(c->GetType());
    d.columnCount = int32_t(columns.size());
    d.columns = std::move(columns);
    return d;
}

struct Plot : ::testing::Test
{
    std::unique_ptr<Core> core = std::make_unique<Core>(glm::ivec2(96, 96), true);
    PlotClient* client = nullptr;
    void SetUp() override
    {
        auto owned = std::make_unique<PlotClient>();
        client = owned.get();
        core->SetMultiplayerClient(std::move(owned));
    }
    GeometryRenderer& Geometry() { return *core->GetGeometryRenderer(); }
};
} // namespace

// Three columns: axes (0, 1, 2, -1), glyphs keep their default colour; the grid's 75 lines and
// one strip of axes are drawn, no legend.
TEST_F(Plot, ThreeColumnsNoLegend)
{
    MVD::Visualization v(core.get(), Data({Floats({"0", "10"}), Floats({"1", "3"}), Floats({"5", "5"})}));
    EXPECT_EQ(v.GetAxisIndex(), glm::ivec4(0, 1, 2, -1));
    v.UpdateAxes();
    ASSERT_EQ(v.GetGlyphs().size(), 2u);
    EXPECT_EQ(v.GetGlyphs()[0].color, glm::ivec4(255, 30, 10, 255));
    EXPECT_EQ(v.GetGlyphs()[1].position, glm::vec3(1.0f, 1.0f, 0.5f)); // z: max equals min
    EXPECT_EQ(v.GetGlyphs()[0].position, glm::vec3(0.0f, 0.0f, 0.5f));
    v.Update();
    // 75 two-vertex grid strips and one strip of the three axes (six vertices): 75 + 5 segments.
    EXPECT_EQ(Geometry().GetGlowCylinderIndices().size(), 2u * (75 + 5));
    EXPECT_EQ(Geometry().GetSWCSphereIndices().size(), 2u);
}

// The colour axis: the minimum is red, the middle blue, the maximum green; the legend bar is
// drawn with a fourth column.
TEST_F(Plot, RampColours)
{
    EXPECT_EQ(MVD::Visualization::Ramp(0.0f), glm::ivec4(255, 0, 0, 255));
    EXPECT_EQ(MVD::Visualization::Ramp(0.5f), glm::ivec4(0, 0, 255, 255));
    EXPECT_EQ(MVD::Visualization::Ramp(1.0f), glm::ivec4(0, 255, 0, 255));
    EXPECT_EQ(MVD::Visualization::Ramp(0.25f), glm::ivec4(127, 0, 127, 255));
    EXPECT_EQ(MVD::Visualization::Ramp(-1e30f), glm::ivec4(0, 0, 0, 255));

    MVD::Visualization v(core.get(), Data({Floats({"0", "1", "2"}), Floats({"0", "1", "2"}), Floats({"0", "1", "2"}),
                                           Floats({"2", "7", "12"})}));
    v.UpdateAxes();
    ASSERT_EQ(v.GetGlyphs().size(), 3u);
    EXPECT_EQ(v.GetGlyphs()[0].color, glm::ivec4(255, 0, 0, 255));
    EXPECT_EQ(v.GetGlyphs()[1].color, glm::ivec4(0, 0, 255, 255));
    EXPECT_EQ(v.GetGlyphs()[2].color, glm::ivec4(0, 255, 0, 255));
    EXPECT_EQ(v.GetGlyphs()[1].position, glm::vec3(0.5f));
    v.Update();
    EXPECT_EQ(Geometry().GetGlowCylinderIndices().size(), 2u * (75 + 5 + 2));
}

// Text values a, b, c on the x axis land at 0, 0.5 and 1 (repeats at their category's place).
TEST_F(Plot, TextCategories)
{
    MVD::Visualization v(core.get(), Data({Texts({"c", "a", "b", "a"}), Floats({"1", "2", "3", "4"}),
                                           Floats({"1", "2", "3", "4"})}));
    v.UpdateAxes();
    ASSERT_EQ(v.GetGlyphs().size(), 4u);
    EXPECT_EQ(v.GetGlyphs()[0].position.x, 1.0f);
    EXPECT_EQ(v.GetGlyphs()[1].position.x, 0.0f);
    EXPECT_EQ(v.GetGlyphs()[2].position.x, 0.5f);
    EXPECT_EQ(v.GetGlyphs()[3].position.x, 0.0f);
}

// On four columns: column 5 or axis 4 changes nothing; column -1 takes an axis out of use; a
// valid assignment is shared.
TEST_F(Plot, AxisIndexRanges)
{
    MVD::Visualization v(core.get(), Data({Floats({"1"}), Floats({"1"}), Floats({"1"}), Floats({"1"})}));
    EXPECT_EQ(v.GetAxisIndex(), glm::ivec4(0, 1, 2, 3));
    const struct
    {
        int column, axis;
        glm::ivec4 after;
    } table[] = {{5, 0, {0, 1, 2, 3}}, {0, 4, {0, 1, 2, 3}}, {-2, 1, {0, 1, 2, 3}},
                 {-1, 2, {0, 1, -1, 3}}, {3, 0, {3, 1, -1, 3}}, {4, 3, {3, 1, -1, 3}}};
    for (const auto& row : table)
    {
        v.SetAxisIndex(row.column, row.axis);
        EXPECT_EQ(v.GetAxisIndex(), row.after) << row.column << " " << row.axis;
    }
    EXPECT_EQ(client->axes, (std::vector<glm::ivec4>{{0, 1, -1, 3}, {3, 1, -1, 3}}));
    v.UpdateAxes();
    EXPECT_EQ(v.GetGlyphs()[0].position.z, 0.0f); // z out of use
}

// A remote box transformation is taken over while the box is not held and ignored while it is;
// the released box publishes its transformation once more; shared axes naming no column are
// ignored, valid ones adopted.
TEST_F(Plot, SharedBoxAndAxes)
{
    MVD::Visualization v(core.get(), Data({Floats({"0", "1"}), Floats({"0", "1"}), Floats({"0", "1"}),
                                           Floats({"0", "1"})}));
    StateSync::WorldState& world = *core->GetWorldState();
    const glm::mat4 remote = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
    world.SetBlockValue(StateSync::StateBlock::kMVDTransformation, remote);
    v.Update();
    EXPECT_EQ(v.GetInteractiveBox()->GetTransformation(), remote);
    EXPECT_TRUE(client->transforms.empty());

    // Held: the remote one is ignored, the own one is published every update.
    auto box = v.GetInteractiveBox();
    box->m_grabbed = true;
    box->m_grabStarted = true;
    const glm::mat4 held = glm::translate(glm::mat4(1.0f), glm::vec3(-1, 0, 0));
    box->SetTransformation(held);
    world.SetBlockValue(StateSync::StateBlock::kMVDTransformation, glm::translate(glm::mat4(1.0f), glm::vec3(9, 9, 9)));
    v.Update();
    EXPECT_EQ(box->GetTransformation(), held);
    box->m_grabbed = false;
    v.Update(); // once more after the release
    EXPECT_EQ(client->transforms.size(), 2u);
    EXPECT_FALSE(box->m_grabStarted);
    v.Update(); // not held any more: the shared one is followed again
    EXPECT_EQ(client->transforms.size(), 2u);
    EXPECT_EQ(box->GetTransformation(), glm::translate(glm::mat4(1.0f), glm::vec3(9, 9, 9)));

    world.SetBlockValue(StateSync::StateBlock::kMVDAxisIndex, glm::ivec4(0, 7, 2, 3));
    v.Update();
    EXPECT_EQ(v.GetAxisIndex(), glm::ivec4(0, 1, 2, 3));
    world.SetBlockValue(StateSync::StateBlock::kMVDAxisIndex, glm::ivec4(3, 2, 1, -1));
    v.Update();
    EXPECT_EQ(v.GetAxisIndex(), glm::ivec4(3, 2, 1, -1));

    // Hidden: neither follows nor draws, and cannot be grabbed.
    v.SetVisible(false);
    EXPECT_FALSE(box->m_enabled);
    world.SetBlockValue(StateSync::StateBlock::kMVDTransformation, remote);
    v.Update();
    EXPECT_EQ(box->GetTransformation(), glm::translate(glm::mat4(1.0f), glm::vec3(9, 9, 9)));
}
