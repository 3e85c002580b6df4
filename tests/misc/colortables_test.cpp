// The annotation palette and the indexed colour table.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "misc/annotationcolors.h"
#include "misc/indexedcolortable.h"

namespace
{
TEST(AnnotationColors, NamesAndColoursById)
{
    struct Case
    {
        const char* name;
        int r, g, b;
    };
    const Case cases[] = {
        {"Red", 200, 10, 10},   {"Orange", 215, 120, 60}, {"Yellow", 200, 200, 10}, {"Green", 40, 160, 40},
        {"Cyan", 0, 150, 200},  {"Blue", 30, 30, 150},    {"Violet", 140, 80, 215}, {"Eraser", 130, 130, 130},
    };
    // The ids pick rows of the table by position, so the rows must stay in id order, and a larger
    // kCount needs more rows or cases[id] reads past the end.
    for (int id = 0; id < AnnotationColors::kCount; ++id)
    {
        const Case& c = cases[id];
        EXPECT_STREQ(AnnotationColors::Names[id], c.name);
        const glm::vec4 colour = AnnotationColors::Colors[id];
        // The palette holds fractions of 255: a red of 200 is stored as about 0.784. Multiplying
        // back can round, which the float comparison tolerates.
        EXPECT_FLOAT_EQ(colour.r * 255.0f, static_cast<float>(c.r)) << c.name;
        EXPECT_FLOAT_EQ(colour.g * 255.0f, static_cast<float>(c.g)) << c.name;
        EXPECT_FLOAT_EQ(colour.b * 255.0f, static_cast<float>(c.b)) << c.name;
        EXPECT_FLOAT_EQ(colour.a, 1.0f) << c.name;
    }
    EXPECT_STREQ(AnnotationColors::Names[AnnotationColors::kEraser], "Eraser");
}

TEST(IndexedColorTable, DistinctColoursWhiteFirst)
{
    std::set<std::tuple<int, int, int>> seen;
    for (int i = 0; i < IndexedColorTable::kSize; ++i)
    {
        const int r = IndexedColorTable::Red[i], g = IndexedColorTable::Green[i], b = IndexedColorTable::Blue[i];
        for (int c : {r, g, b})
        {
            EXPECT_GE(c, 0) << i;
            EXPECT_LE(c, 255) << i;
        }
        // insert reports false in second when the triple is already in the set, so a repeated
        // colour fails at its later index.
        EXPECT_TRUE(seen.insert({r, g, b}).second) << "colour " << i << " repeats an earlier one";
    }
    const glm::ivec3 listed[] = {{255, 255, 255}, {255, 0, 182}, {0, 159, 255},   {154, 77, 66},
                                 {0, 255, 190},   {120, 63, 193}, {31, 150, 152}, {255, 172, 253},
                                 {177, 204, 113}, {241, 8, 92},   {254, 143, 66}, {221, 0, 255}};
    // The bound 12 is the number of colours listed above and has to change with the list.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(GetIndexedColorIVec3(i), listed[i]) << i;
    // Entry 230 is the last of the 231, so this guards the far end of the table.
    EXPECT_EQ(GetIndexedColorIVec3(230), glm::ivec3(189, 117, 101));
}

TEST(IndexedColorTable, NumbersWrapAndEveryFormAgrees)
{
    struct Case
    {
        int number;
        int entry;
    };
    // Negative numbers wrap through 2^64: -1 is 2^64 - 1, which is 15 modulo 231.
    const Case cases[] = {{0, 0}, {230, 230}, {231, 0}, {232, 1}, {462, 0}, {-1, 15}, {-2, 14}, {-16, 0}, {-17, 230}};
    // 462 is twice 231 and gives 0. Going down from -1 at entry 15, -16 reaches entry 0 and -17
    // wraps to 230.
    for (const Case& c : cases)
    {
        EXPECT_EQ(IndexedColorTable::EntryOf(c.number), c.entry) << c.number;
        // The expected colour is read from the channel arrays by the entry in the table, not
        // through EntryOf, so a wrong reduction cannot hide in both sides.
        const glm::ivec3 rgb(IndexedColorTable::Red[c.entry], IndexedColorTable::Green[c.entry],
                             IndexedColorTable::Blue[c.entry]);
        EXPECT_EQ(GetIndexedColorIVec3(c.number), rgb);
        EXPECT_EQ(GetIndexedColorIVec4(c.number), glm::ivec4(rgb, 255));
        EXPECT_EQ(GetIndexedColorVec3(c.number), glm::vec3(rgb));
        // The float forms keep the range 0 to 255, alpha included; they are not scaled to 0 to 1.
        EXPECT_EQ(GetIndexedColorVec4(c.number), glm::vec4(glm::vec3(rgb), 255.0f));
    }
    EXPECT_EQ(GetIndexedColorIVec3(-1), glm::ivec3(2, 173, 36));
    EXPECT_EQ(GetIndexedColorHex(0), "ffffffff");
    // Two hex digits per channel with alpha last: entry 1 is (255, 0, 182), hence ff, 00, b6 and
    // then ff.
    EXPECT_EQ(GetIndexedColorHex(1), "ff00b6ff");
    EXPECT_EQ(GetIndexedColorHex(12), "201a01ff");
    // Outside the table the number is reduced as in the other forms.
    EXPECT_EQ(GetIndexedColorHex(232), GetIndexedColorHex(1));
    EXPECT_EQ(GetIndexedColorVec3(2), glm::vec3(0.0f, 159.0f, 255.0f));
}
} // namespace
