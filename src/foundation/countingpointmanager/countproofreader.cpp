#include "foundation/countingpointmanager/countproofreader.h"

void CountProofreader::Reset()
{
    m_regionOrigins.clear();
    m_stridePercentages.clear();
    m_visitedRegions.clear();
    m_regionCounts.clear();
    m_regionTimes.clear();
    m_deletions = 0;
    m_additions = 0;
    m_regionsProofed = 0;
    m_originalCount = 0;
}
