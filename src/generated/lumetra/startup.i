// The module's start. Importing the module does what the application does at its start, unless
// the process's host (an application that embeds the interpreter) did it already: the installed
// resources become reachable (the resource archive of libLumetra, which holds the defaults of the
// settings, the shaders and the menus, is mounted) and the user's settings are loaded. A call then
// reads the settings the application reads, and what it saves keeps the user's other settings.
// What the start logged at warning or error level (a settings file set aside, a damaged archive),
// and a resource archive that is missing, is told in one RuntimeWarning of the import; when the
// warning filter makes it an exception, the import fails with it. A start stopped by an exception
// fails the import with an ImportError that gives the reason.
//
// At the interpreter's exit, the settings that a call changed and that the engine could not save
// yet (another program held the lock of the settings file: the saver waits for it) get a last
// moment to be written; what is still unsaved then is told in a RuntimeWarning on standard error.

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

// Called by the interpreter's atexit: the saver is given its last moment (without the interpreter
// lock, which it does not need), and what it could not write is told.
inline PyObject* FinishSettingsSaves(PyObject*, PyObject*)
{
    std::string unsaved;
    Py_BEGIN_ALLOW_THREADS
    unsaved = ConfigManager::FinishSaves(ConfigManager::kExitWait);
    Py_END_ALLOW_THREADS
    if (unsaved.empty())
        Py_RETURN_NONE;
    PyObject* message = EngineText(unsaved);
    const char* utf8 = message ? PyUnicode_AsUTF8(message) : nullptr;
    const int warned = utf8 ? PyErr_WarnEx(PyExc_RuntimeWarning, utf8, 1) : -1;
    Py_XDECREF(message);
    if (warned < 0)
        return nullptr;
    Py_RETURN_NONE;
}

inline PyMethodDef g_finishSettingsSaves = {"_finish_settings_saves", FinishSettingsSaves, METH_NOARGS, nullptr};

// A failure to register is no failure of the import: the process's own exit still tells the log.
inline void FinishSettingsSavesAtExit()
{
    PyObject* atexit = PyImport_ImportModule("atexit");
    PyObject* function = atexit ? PyCFunction_New(&g_finishSettingsSaves, nullptr) : nullptr;
    PyObject* registered = function ? PyObject_CallMethod(atexit, "register", "O", function) : nullptr;
    if (!registered)
        PyErr_Clear();
    Py_XDECREF(registered);
    Py_XDECREF(function);
    Py_XDECREF(atexit);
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
lumetra::python::FinishSettingsSavesAtExit();
%}
