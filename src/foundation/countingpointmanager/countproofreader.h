// CountProofreader: checks a finished count by sampling regions of a box of the volume. Every
// project made with a core owns one. So far the live session's regions, visits and statistics and
// their reset; the counting-points subsystem builds the session itself.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <glm/vec3.hpp>

class CountProofreader
{
public:
    // Empties the regions, the stride table, the visited list, the per-region counts and times,
    // and zeroes the deletions, additions, regions proofed and original count.
    void Reset();

private:
    std::vector<glm::vec3> m_regionOrigins;
    std::vector<int> m_visitedRegions;
    std::map<int, float> m_regionTimes;
    std::map<int, int> m_regionCounts;
    std::map<int, float> m_stridePercentages;
    int32_t m_originalCount = 0;
    int32_t m_deletions = 0;
    int32_t m_additions = 0;
    int32_t m_regionsProofed = 0;
};
