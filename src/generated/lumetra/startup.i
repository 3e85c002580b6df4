// The module's start. Importing the module does what the application does at its start, unless
// the process's host (an application that embeds the interpreter) did it already: the installed
// resources become reachable (the resource archive of libLumetra, which holds the defaults of the
// settings, the shaders and the menus, is mounted) and the user's settings are loaded. A call then
// reads the settings the application reads, and what it saves keeps the user's other settings.
// What the start logged at warning or error level (a settings file set aside, a damaged archive),
// and a resource archive that is missing, is told in one RuntimeWarning of the import; when the
// warning filter makes it an exception, the import fails with it.

%header %{
#include "configsettings/configmanager.h"

namespace lumetra::python
{
// False, with the Python error set, when the start's warning was made an exception.
inline bool StartEngine()
{
    if (ConfigManager::IsLoaded())
        return true;
    std::string text;
    {
        ErrorCapture capture;
        const SB::FileHandle archive = vxApplication::MountResourceArchive();
        ConfigManager::LoadConfig();
        if (!archive.Valid())
        {
            const std::string folder = vxApplication::LibraryFolder().string();
            capture.RestateLines(
                "", "the resource archive data.sb is not in " + (folder.empty() ? std::string("libLumetra's folder") : folder) +
                        ", in its parent folder nor in " +
                        SB::FileSystem::GetAbsolutePath("data.sb", SB::Location::ProgramFiles).parent_path().string() +
                        ": the installed resources, the defaults of the settings among them, are missing");
        }
        text = capture.LinesText();
        capture.DropLines();
    }
    if (text.empty())
        return true;
    PyObject* message = EngineText(text);
    const char* utf8 = message ? PyUnicode_AsUTF8(message) : nullptr;
    const bool told = utf8 && PyErr_WarnEx(PyExc_RuntimeWarning, utf8, ScriptStackLevel()) == 0;
    Py_XDECREF(message);
    return told;
}
} // namespace lumetra::python
%}

%init %{
if (!lumetra::python::StartEngine()) {
  Py_DECREF(m);
  return NULL;
}
%}
