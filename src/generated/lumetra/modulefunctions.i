// Module functions that belong to no class: the octree tables and the path library's locale
// (the script folder's InitSkimage is with the numpy exchange in rasters.i).

%{
#include "projectfileio/projecthelpers.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "vxapplication.h"

static void BoostInit()
{
    SetupPathLocale();
}
%}

// Cells of a heap-numbered tree; the tables have no class in the module.
struct comparator;
void FillTable(int childCount, std::map<glm::ivec3, int, comparator>& table, int index, int depth,
               glm::ivec3 origin, int limit, int size);
void FillTable(int childCount, std::map<int, glm::ivec4>& table, int index, int depth, glm::ivec3 position,
               int maxIndex);

void BoostInit();
