// The engine's Python support in a program without an interpreter (this test does not link
// libpython): every function reports that Python is not available and gives its empty result.
#include <gtest/gtest.h>

#include "generated/pythonsupport.h"

TEST(PythonAbsent, EveryFunctionGivesItsEmptyResult)
{
    EXPECT_FALSE(Lumetra::PythonAvailable());
    const Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 2, 2));
    EXPECT_EQ(Lumetra::GetRasterAsNumpyArray(raster, true), nullptr);
    EXPECT_FALSE(Lumetra::GetRasterFromNumpyArray(nullptr).Valid());
    EXPECT_EQ(PyInit_logger(), nullptr);
    Lumetra::InitSkimage();
    EXPECT_EQ(Lumetra::RunPythonScript("print(1)", {}), "");
    EXPECT_FALSE(Lumetra::SLIC(raster, raster, glm::vec3(1.0f), 1.0f, 10).Valid());
    EXPECT_EQ(Lumetra::GetCapturedOutput(), "");
}
