// The room's seats and walking area as the teleport reads them: the seat layouts of the three
// table modes (positions, and every chair's +x turned away from the table), bounded counts, the
// highlighted and the selected seat, and a project's placement in front of the selected seat.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "presentations/roommanager.h"
#include "projects/defaulttransformation.h"
#include "projects/usercoordinateframetransformation.h"

namespace
{
void ExpectNear(const glm::vec3& a, const glm::vec3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

std::vector<glm::mat4> Layout(RoomManager& room, int mode, int count)
{
    room.SetTableSeating(uint8_t(mode));
    room.SetChairCount(count);
    room.UpdateChairLayout();
    return room.GetChairTransforms();
}
} // namespace

// Conference: the first row (ceil(n / 2) seats) along y = -1 from x = -2, the second along y = +1,
// one unit apart, each chair's +x away from the table; interview: two seats facing each other.
TEST(RoomSeats, ConferenceAndInterviewRows)
{
    RoomManager room;
    EXPECT_EQ(room.GetTableMode(), 0);
    EXPECT_TRUE(room.GetChairTransforms().empty());
    const std::vector<glm::mat4> seats = Layout(room, 1, 3);
    ASSERT_EQ(seats.size(), 3u);
    const glm::vec3 positions[3] = {{-2, -1, 0}, {-1, -1, 0}, {-2, 1, 0}};
    const glm::vec3 away[3] = {{0, -1, 0}, {0, -1, 0}, {0, 1, 0}};
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        ExpectNear(glm::vec3(seats[i][3]), positions[i]);
        ExpectNear(glm::vec3(seats[i][0]), away[i]);
        ExpectNear(glm::vec3(seats[i][2]), glm::vec3(0, 0, 1));
    }
    EXPECT_EQ(room.GetTableMode(), 1);
    EXPECT_EQ(room.GetChairCount(), 3);

    const std::vector<glm::mat4> interview = Layout(room, 3, 7);
    ASSERT_EQ(interview.size(), 2u);
    ExpectNear(glm::vec3(interview[0][3]), glm::vec3(0, -1, 0));
    ExpectNear(glm::vec3(interview[1][3]), glm::vec3(0, 1, 0));
    ExpectNear(glm::vec3(interview[0][0]), glm::vec3(0, -1, 0));
    ExpectNear(glm::vec3(interview[1][0]), glm::vec3(0, 1, 0));

    // Modes without a layout keep the seats; off keeps them too (the room's drawing hides them).
    EXPECT_EQ(Layout(room, 4, 3).size(), 2u);
    EXPECT_EQ(Layout(room, 0, 3).size(), 2u);
}

// Round table: seat i on a circle of radius 1.3 at angle i x 45 degrees from (0, -1.3, 0),
// counter-clockwise, each chair's +x pointing out from the centre; at most ten seats.
TEST(RoomSeats, RoundTableCircle)
{
    RoomManager room;
    const std::vector<glm::mat4> seats = Layout(room, 2, 4);
    ASSERT_EQ(seats.size(), 4u);
    for (size_t i = 0; i < seats.size(); ++i)
    {
        SCOPED_TRACE(i);
        const double a = double(i) * M_PI / 4.0;
        const glm::vec3 p(float(1.3 * std::sin(a)), float(-1.3 * std::cos(a)), 0.0f);
        ExpectNear(glm::vec3(seats[i][3]), p);
        ExpectNear(glm::vec3(seats[i][0]), p / 1.3f);
        ExpectNear(glm::vec3(seats[i][2]), glm::vec3(0, 0, 1));
    }
    EXPECT_EQ(Layout(room, 2, 25).size(), size_t(RoomManager::kMaxChairs));
    EXPECT_EQ(Layout(room, 2, -3).size(), 0u);
    EXPECT_EQ(Layout(room, 1, 1000000).size(), size_t(RoomManager::kMaxChairs));
}

// A seat highlighted in many frames is one highlighted seat; switching off forgets them all.
TEST(RoomSeats, HighlightedSeats)
{
    RoomManager room;
    const std::vector<glm::mat4> seats = Layout(room, 1, 2);
    for (int frame = 0; frame < 100; ++frame)
        room.SetHighlightedChair(true, seats[0]);
    room.SetHighlightedChair(true, seats[1]);
    EXPECT_TRUE(room.GetIsHighlightedChairShown());
    EXPECT_EQ(room.GetHighlightedChairs().size(), 2u);
    room.SetHighlightedChair(false, glm::mat4(1.0f));
    EXPECT_FALSE(room.GetIsHighlightedChairShown());
    EXPECT_TRUE(room.GetHighlightedChairs().empty());
}

// In front of the selected seat: the round table's third seat sits at (1.3, 0, 0) facing the
// centre; the project's frame goes one unit towards the table, to (0.3, 0, 0), turned a quarter
// about z. Nothing before a seat is selected, nothing for a transformation without a frame.
TEST(RoomSeats, ProjectsArePlacedInFrontOfTheSelectedSeat)
{
    RoomManager room;
    UserCoordinateFrameTransformation placement;
    placement.SetCoordinateFrameOrigin(glm::vec3(5.0f, 6.0f, 7.0f));
    room.MoveTransformToFrontOfChair(&placement);
    room.MoveTransformToFrontOfChair(nullptr);
    ExpectNear(placement.GetCoordinateFrameOrigin(), glm::vec3(5.0f, 6.0f, 7.0f));
    EXPECT_FALSE(room.IsSelectedChairValid());

    const std::vector<glm::mat4> seats = Layout(room, 2, 3);
    room.SetSelectedChairTransform(seats[2]);
    EXPECT_TRUE(room.IsSelectedChairValid());
    EXPECT_EQ(room.GetSelectedChairTransform(), seats[2]);
    room.MoveTransformToFrontOfChair(&placement);
    ExpectNear(placement.GetCoordinateFrameOrigin(), glm::vec3(0.3f, 0.0f, 0.0f));
    const glm::mat4 rotation = placement.GetCoordinateFrameRotation();
    ExpectNear(glm::vec3(rotation[0]), glm::vec3(0, 1, 0));
    ExpectNear(glm::vec3(rotation[1]), glm::vec3(-1, 0, 0));
    ExpectNear(glm::vec3(rotation[2]), glm::vec3(0, 0, 1));

    // Seats whose frames are turned: the first (at (0, -1.3, 0), turned -90 degrees about z) and
    // the second (at 45 degrees, (0.919, -0.919, 0)). One unit towards the centre leaves 0.3 of
    // the radius; the project's x axis runs along the seat's y axis.
    const float c = std::sqrt(0.5f);
    const struct
    {
        size_t seat;
        glm::vec3 origin, x, y;
    } turned[] = {{0, {0.0f, -0.3f, 0.0f}, {1, 0, 0}, {0, 1, 0}},
                  {1, {0.3f * c, -0.3f * c, 0.0f}, {c, c, 0}, {-c, c, 0}}};
    for (const auto& t : turned)
    {
        SCOPED_TRACE(t.seat);
        room.SetSelectedChairTransform(seats[t.seat]);
        room.MoveTransformToFrontOfChair(&placement);
        ExpectNear(placement.GetCoordinateFrameOrigin(), t.origin);
        ExpectNear(glm::vec3(placement.GetCoordinateFrameRotation()[0]), t.x);
        ExpectNear(glm::vec3(placement.GetCoordinateFrameRotation()[1]), t.y);
    }

    DefaultTransformation fixed;
    const glm::mat4 before = fixed.GetTransform();
    room.MoveTransformToFrontOfChair(&fixed);
    EXPECT_EQ(fixed.GetTransform(), before);
}

TEST(RoomSeats, WalkingAreaIsEmptyUntilTheRoomSetsIt)
{
    RoomManager room;
    EXPECT_EQ(room.GetMinWalkingArea(), glm::vec3(0.0f));
    EXPECT_EQ(room.GetMaxWalkingArea(), glm::vec3(0.0f));
    room.SetWalkingArea(glm::vec3(-2.0f, -3.0f, 0.0f), glm::vec3(2.0f, 3.0f, 0.5f));
    EXPECT_EQ(room.GetMinWalkingArea(), glm::vec3(-2.0f, -3.0f, 0.0f));
    EXPECT_EQ(room.GetMaxWalkingArea(), glm::vec3(2.0f, 3.0f, 0.5f));
}
