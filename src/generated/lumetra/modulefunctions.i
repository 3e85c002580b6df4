// Module functions that belong to no class: the octree tables, the script folder and the
// path library's locale.

%{
#include "projectfileio/projecthelpers.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "vxapplication.h"

// Appends the product's "python" folder below the program-files location to sys.path, once
// per call. Without a usable sys.path it does nothing.
static void InitSkimage()
{
    PyObject* searchPath = PySys_GetObject("path");
    if (!searchPath || !PyList_Check(searchPath))
        return;
    const std::string folder = SB::FileSystem::GetAbsolutePath("python", SB::Location::ProgramFiles).string();
    PyObject* text = PyUnicode_DecodeUTF8(folder.data(), static_cast<Py_ssize_t>(folder.size()), "surrogateescape");
    if (text)
    {
        PyList_Append(searchPath, text);
        Py_DECREF(text);
    }
    PyErr_Clear();
}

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

void InitSkimage();
void BoostInit();
