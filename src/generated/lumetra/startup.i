// The module's start. Importing the module does what the application does at its start, unless
// the process's host (an application that embeds the interpreter) did it already: the installed
// resources become reachable (the resource archive of libLumetra, which holds the defaults of the
// settings, the shaders and the menus, is mounted) and the user's settings are loaded. A call then
// reads the settings the application reads, and what it saves keeps the user's other settings.
// What the start logged at warning or error level (a settings file set aside, a damaged archive),
// and a resource archive that is missing, is told in one RuntimeWarning of the import; when the
// warning filter makes it an exception, the import fails with it. A start stopped by an exception
// fails the import with an ImportError that gives the reason.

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

// The start, contained: an exception on its way (memory that ran out, a host's log callback that
// threw) fails the import with an ImportError that gives its reason; its cause is the exception
// as a call of the module raises it (MemoryError, OSError, RuntimeError). Nothing leaves the
// module's initialisation.
inline bool StartEngineOrRaise()
{
    try
    {
        return StartEngine();
    }
    catch (...)
    {
        try
        {
            RaiseCurrentException();
        }
        catch (...)
        {
            PyErr_NoMemory();
        }
    }
    PyObject *type = nullptr, *cause = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &cause, &traceback);
    PyErr_NormalizeException(&type, &cause, &traceback);
    if (cause && traceback)
        PyException_SetTraceback(cause, traceback);
    PyObject* said = cause ? PyObject_Str(cause) : nullptr;
    if (!said)
        PyErr_Clear();
    PyObject* message = nullptr;
    if (said && PyUnicode_GetLength(said) > 0)
        message = PyUnicode_FromFormat("the engine did not start: %U", said);
    else if (cause)
        message = PyUnicode_FromFormat("the engine did not start: %s", Py_TYPE(cause)->tp_name);
    PyObject* failure = message ? PyObject_CallOneArg(PyExc_ImportError, message) : nullptr;
    if (failure)
    {
        // Takes the reference to the cause.
        PyException_SetCause(failure, cause);
        PyErr_SetObject(PyExc_ImportError, failure);
        Py_DECREF(failure);
    }
    else
    {
        PyErr_Clear();
        PyErr_SetString(PyExc_ImportError, "the engine did not start");
        Py_XDECREF(cause);
    }
    Py_XDECREF(message);
    Py_XDECREF(said);
    Py_XDECREF(traceback);
    Py_XDECREF(type);
    return false;
}
} // namespace lumetra::python
%}

%init %{
if (!lumetra::python::StartEngineOrRaise()) {
  Py_DECREF(m);
  return NULL;
}
%}
