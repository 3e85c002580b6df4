/*
 * Keeps a working colour list that starts as a copy of a fixed ten-entry table. Loading can
 * replace the working list and cycling reorders it, while the table stays unchanged as the
 * fallback for lookups outside the list.
 */
#include "foundation/cutplanemanager/cutplanemanager.h"

#include "logging.h"
#include "projectfileio/dbaccessor.h"

const std::vector<glm::vec4>& CutPlaneManager::DefaultColors()
{
    static const std::vector<glm::vec4> colors{
        {255, 51, 51, 255}, {0, 102, 0, 255},   {255, 153, 51, 255}, {255, 0, 255, 255},   {255, 255, 51, 255},
        {0, 255, 0, 255},   {0, 0, 255, 255},   {255, 153, 204, 255}, {0, 255, 255, 255}, {127, 0, 255, 255},
    };
    return colors;
}

CutPlaneManager::CutPlaneManager(Core* core) : m_core(core), m_colors(DefaultColors()) {}

glm::vec4 CutPlaneManager::GetColor(int index) const
{
    if (index >= 0 && size_t(index) < m_colors.size())
        return m_colors[size_t(index)];
    // C++ gives a remainder the sign of the dividend, so the added count and second modulo lift
    // negative indices into range: -1 becomes (-1 + 10) % 10 = 9.
    const int wrapped = ((index % kColorCount) + kColorCount) % kColorCount;
    return DefaultColors()[size_t(wrapped)];
}

void CutPlaneManager::LoadColorList(const ProjectIO::DBAccessor& db)
{
    std::vector<glm::vec4> colors;
    const std::string key = db.FullKey("cutPlanesColorList");
    if (!db.Get<std::vector<glm::vec4>>(key.c_str(), colors) || colors.empty())
        return;
    if (colors.size() > kMaxStoredColors)
    {
        Print(PRINT_WARNING, "Cut plane colours under %s not loaded: %zu colours stored, at most %zu expected",
              key.c_str(), colors.size(), kMaxStoredColors);
        return;
    }
    m_colors = std::move(colors);
}

void CutPlaneManager::CycleColor(int index)
{
    if (index < 0 || size_t(index) >= m_colors.size())
        return;
    // Taken by value, because the erase shifts the later colours down and a reference would then
    // name the wrong one.
    const glm::vec4 color = m_colors[size_t(index)];
    m_colors.erase(m_colors.begin() + index);
    m_colors.push_back(color);
}
