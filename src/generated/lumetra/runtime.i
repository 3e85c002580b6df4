// The module's safety layer. SWIG's generated wrappers trust their arguments in a few places
// where a script could otherwise crash the interpreter; this file closes them for every wrapper
// that follows it:
//
// - The object argument of a member function or field getter may not be None or a deleted
//   object (the wrapper would call through a null pointer). Field setters keep SWIG's own
//   behaviour (None stores nothing) and destructors accept None (nothing to delete).
// - delete_<Class> deletes only an object that Python owns, and clears the pointer it held, so
//   a second deletion or any later use is refused instead of reaching freed memory. A borrowed
//   object (an element of a list, a reference into another object) can neither be deleted nor
//   be made to own its target through `acquire`, `own(True)` or `thisown`.
// - An element object handed out by a list (or a reference that a member returns into its own
//   object) carries its owner in "__swig_container"; every use checks that the owner still
//   holds the element at that address, so growing, shrinking or deleting the owner makes the
//   element object refuse further use.
// - Every C++ exception becomes a Python exception; none crosses the module boundary.
// - Every function of _lumetra runs as a row (RunRow below): a call that returns, during which
//   the engine logged warning or error lines (on the calling thread or in the pool tasks the
//   call started), gives one RuntimeWarning with them; the echoes of its reports and message
//   boxes are printed after it. A call that raises shows nothing besides its exception, which
//   carries the engine's reasons and, after them, the lines the reasons do not say.
// - The pointer object's `append` refuses cycles and runaway chains, and `<Class>_swiginit`
//   reports a failed append instead of releasing a null result. Its text form shows the
//   address of the engine object (as int() gives it), not that of the pointer object.
// - Every value a function returns, also of a type without a class (the allocators of the
//   lists, the channel selection, matrices), is deleted when Python drops it: no type is left
//   without a destructor.

%begin %{
// Engine functions that return a wrapped vector by value hand out a list object of its class,
// not a tuple.
#define SWIG_PYTHON_EXTRA_NATIVE_CONTAINERS
%}

%include <stdint.i>
%include <std_string.i>

%header %{
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <boost/filesystem/exception.hpp>

#include "errorcapture.h"
#include "sbframework/sbassert.h"

namespace lumetra::python
{
// Conversion results beyond SWIG's own error codes, each raised as ValueError with its reason.
enum ConversionError
{
    DeletedObject = -301,  // the object's pointer was cleared by delete_<Class>
    StaleElement = -302,   // an element object whose owner no longer holds it
    NotOwned = -303,       // delete_<Class> of an object that Python does not own
    ForeignIterator = -304, // a position of another container
    StaleIterator = -305,   // a position whose entry or container is gone
    EndIterator = -306,     // the end position where an element is needed (IndexError)
    ReversedRange = -307,   // a range whose first position comes after its last
};

// Thrown after a Python error has been set, to leave an engine or container operation with
// that error.
struct PythonErrorAlreadySet
{
};

// Bit kept in a pointer object's own flag for an object that was handed out borrowed: it can
// never be made to own (and so delete) its target. SWIG's runtime only ever compares the flag
// with SWIG_POINTER_OWN, which this bit never equals.
constexpr int NeverOwned = 0x100;

// Values of types without a class (the channel selection std::vector<int>, glm::mat4, the
// point groups of Imaris files, the allocators of the lists) cross as bare pointer objects. The
// first one handed out gives the type a destroy function, so that the copy is deleted when
// Python drops the object. Such a type's client data has no class, and every object of it is
// made without a shadow instance (see NewPointerObj).
template <class T>
PyObject* DestroyValue(PyObject*, PyObject* pointerObject)
{
    SwigPyObject* object = reinterpret_cast<SwigPyObject*>(pointerObject);
    delete static_cast<T*>(object->ptr);
    object->ptr = nullptr;
    return SWIG_Py_Void();
}

template <class T>
void GiveDestructor(swig_type_info* type)
{
    static PyMethodDef method = {"delete_value", DestroyValue<T>, METH_O, nullptr};
    if (!type || type->clientdata)
        return;
    SwigPyClientData* data = static_cast<SwigPyClientData*>(std::calloc(1, sizeof(SwigPyClientData)));
    if (!data)
        return;
    data->destroy = PyCFunction_New(&method, nullptr);
    if (!data->destroy)
    {
        std::free(data);
        PyErr_Clear();
        return;
    }
    type->clientdata = data;
    type->owndata = 1;
}

int ConvertPtr(PyObject* obj, void** ptr, swig_type_info* type, int flags);
int ConvertForDelete(PyObject* obj, void** ptr, swig_type_info* type);
PyObject* NewPointerObj(void* ptr, swig_type_info* type, int flags);
void SetError(int code, const char* message);
PyObject* InitShadowInstance(PyObject* args);
void RaiseCurrentException();
// The engine's text as a str. Its texts are UTF-8, but a file name in them may hold bytes that
// are not: those show as \xNN escapes and the rest of the text stays. Null, with the error set,
// when there is no memory for it.
PyObject* EngineText(const std::string& text);
// Sets an exception of type whose message is the engine's text (see EngineText), bounded
// (ErrorCapture::Bounded).
void SetErrorText(PyObject* type, const std::string& text);
void AddOwnerCheck(swig_type_info* (*type)(), bool (*holds)(const void* owner, const void* element));
void PatchPointerType();

constexpr bool StartsWith(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix)
    {
        if (*text != *prefix)
            return false;
    }
    return true;
}

constexpr bool EndsWith(const char* text, const char* suffix)
{
    size_t t = 0, s = 0;
    while (text[t])
        ++t;
    while (suffix[s])
        ++s;
    return t >= s && StartsWith(text + t - s, suffix);
}

// Rows whose object argument may be None: destructors (nothing to delete) and field setters
// (SWIG stores nothing). Every method row name ending in "_set" is a field setter; a test of
// the module checks that each such row has its "_get" partner.
constexpr bool AcceptsNullObject(const char* row)
{
    return StartsWith(row, "delete_") || EndsWith(row, "_set");
}
} // namespace lumetra::python

#undef SWIG_ConvertPtr
#define SWIG_ConvertPtr(obj, pptr, type, flags) lumetra::python::ConvertPtr(obj, pptr, type, flags)
#undef SWIG_NewPointerObj
#define SWIG_NewPointerObj(ptr, type, flags) lumetra::python::NewPointerObj(ptr, type, flags)
#undef SWIG_Error
#define SWIG_Error(code, msg) lumetra::python::SetError(code, msg)
#define SWIG_Python_InitShadowInstance lumetra::python::InitShadowInstance
%}

// Every value returned by value becomes a new object that Python owns and deletes.
%typemap(out, noblock=1) SWIGTYPE {
  lumetra::python::GiveDestructor< $1_ltype >($&descriptor);
  %set_output(SWIG_NewPointerObj((new $1_ltype($1)), $&descriptor, SWIG_POINTER_OWN | %newpointer_flags));
}

// The object argument of every member function, field accessor and destructor.
%typemap(in, noblock=1) SWIGTYPE *self (void *argp = 0, int res = 0) {
  if (lumetra::python::StartsWith("$symname", "delete_")) {
    res = lumetra::python::ConvertForDelete($input, &argp, $descriptor);
  } else {
    // Ownership moves only by deleting: in-place operators return the object they were given.
    res = SWIG_ConvertPtr($input, &argp, $descriptor, %convertptr_flags);
  }
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
  if (!argp && !lumetra::python::AcceptsNullObject("$symname")) {
    %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, $ltype);
}

// Every call runs as a row (RunRow, below), inside the error capture that tells what the engine
// logged; a row that needs the reasons of a failure opens a capture of its own around the call.
%exception {
  try {
    $action
  } catch (...) {
    lumetra::python::RaiseCurrentException();
    SWIG_fail;
  }
}

%header %{
namespace lumetra::python
{
namespace
{
// The attribute under which an element object keeps its owner alive (SWIG's containers set it).
PyObject* ContainerAttribute()
{
    static PyObject* name = PyUnicode_InternFromString("__swig_container");
    return name;
}

// Element objects check their owner through these: one entry per owner type whose elements
// can be handed out in place (the list classes). Filled by the list files at initialisation.
struct OwnerCheck
{
    swig_type_info* (*type)();
    bool (*holds)(const void* owner, const void* element);
};
OwnerCheck g_ownerChecks[16];
int g_ownerCheckCount = 0;

// The pointer object of obj whose type converts to type, with its converted pointer.
SwigPyObject* FindMatch(PyObject* obj, swig_type_info* type)
{
    for (SwigPyObject* s = SWIG_Python_GetSwigThis(obj); s; s = reinterpret_cast<SwigPyObject*>(s->next))
    {
        if (!type || s->ty == type || SWIG_TypeCheck(s->ty->name, type))
            return s;
    }
    return nullptr;
}

// False when obj is an element object (it carries "__swig_container") whose owner no longer
// holds the element at this address: the owner was deleted, or changed so that its storage
// moved or shrank.
bool ElementIsLive(PyObject* obj, const void* element)
{
    if (SwigPyObject_Check(obj))
        return true;
    PyObject** dictptr = _PyObject_GetDictPtr(obj);
    if (!dictptr || !*dictptr)
        return true;
    PyObject* owner = PyDict_GetItem(*dictptr, ContainerAttribute());
    if (!owner)
        return true;
    SwigPyObject* ownerThis = SWIG_Python_GetSwigThis(owner);
    if (!ownerThis)
        return true;
    if (!ownerThis->ptr)
        return false;
    for (int i = 0; i < g_ownerCheckCount; ++i)
    {
        if (ownerThis->ty == g_ownerChecks[i].type())
            return g_ownerChecks[i].holds(ownerThis->ptr, element);
    }
    // A reference that a member returned into its own object (a path's append).
    SwigPyObject* self = SWIG_Python_GetSwigThis(obj);
    if (self && ownerThis->ty == self->ty)
        return ownerThis->ptr == element;
    return true;
}

// The pointer object's methods that SWIG's runtime leaves unsafe, replaced at initialisation.
PyObject* PointerOwn(PyObject* v, PyObject* args)
{
    SwigPyObject* s = reinterpret_cast<SwigPyObject*>(v);
    PyObject* value = nullptr;
    if (!PyArg_UnpackTuple(args, "own", 0, 1, &value))
        return nullptr;
    PyObject* old = PyBool_FromLong(s->own & SWIG_POINTER_OWN);
    if (value)
    {
        int truth = PyObject_IsTrue(value);
        if (truth < 0 || (truth && (s->own & NeverOwned)))
        {
            if (truth >= 0)
                PyErr_SetString(PyExc_ValueError, "this object belongs to another object; Python cannot own it");
            Py_DECREF(old);
            return nullptr;
        }
        s->own = truth ? SWIG_POINTER_OWN : (s->own & NeverOwned);
    }
    return old;
}

PyObject* PointerAcquire(PyObject* v, PyObject*)
{
    SwigPyObject* s = reinterpret_cast<SwigPyObject*>(v);
    if (s->own & NeverOwned)
    {
        PyErr_SetString(PyExc_ValueError, "this object belongs to another object; Python cannot own it");
        return nullptr;
    }
    s->own = SWIG_POINTER_OWN;
    return SWIG_Py_Void();
}

PyObject* PointerDisown(PyObject* v, PyObject*)
{
    SwigPyObject* s = reinterpret_cast<SwigPyObject*>(v);
    s->own &= NeverOwned;
    return SWIG_Py_Void();
}

// Longest chain of appended pointer objects; the text form and destruction walk the chain
// recursively.
constexpr int MaxChain = 64;

PyObject* PointerAppend(PyObject* v, PyObject* next)
{
    if (!SwigPyObject_Check(next))
    {
        PyErr_SetString(PyExc_TypeError, "Attempt to append a non SwigPyObject");
        return nullptr;
    }
    SwigPyObject* self = reinterpret_cast<SwigPyObject*>(v);
    SwigPyObject* added = reinterpret_cast<SwigPyObject*>(next);
    int length = 0;
    for (SwigPyObject* s = self; s; s = reinterpret_cast<SwigPyObject*>(s->next), ++length)
    {
        if (s == added)
        {
            PyErr_SetString(PyExc_ValueError, "the object is already in this chain");
            return nullptr;
        }
    }
    for (SwigPyObject* s = added; s; s = reinterpret_cast<SwigPyObject*>(s->next))
    {
        if (s == self)
        {
            PyErr_SetString(PyExc_ValueError, "appending the object would make the chain a cycle");
            return nullptr;
        }
    }
    if (length >= MaxChain)
    {
        PyErr_Format(PyExc_ValueError, "a chain holds at most %d objects", MaxChain);
        return nullptr;
    }
    // As SWIG does: the new object goes right after self and takes over self's former next.
    PyObject* dropped = added->next;
    added->next = self->next;
    Py_INCREF(next);
    self->next = next;
    Py_XDECREF(dropped);
    return SWIG_Py_Void();
}

// "<Swig Object of type '...' at 0x...>" with the address of the engine object (0x0 once it
// was deleted), followed by the text of the appended objects.
PyObject* PointerRepr(PyObject* v)
{
    PyObject* text = PyUnicode_FromString("");
    for (SwigPyObject* s = reinterpret_cast<SwigPyObject*>(v); s && text; s = reinterpret_cast<SwigPyObject*>(s->next))
    {
        const char* name = SWIG_TypePrettyName(s->ty);
        PyObject* one = s->ptr ? PyUnicode_FromFormat("<Swig Object of type '%s' at %p>", name ? name : "unknown", s->ptr)
                               : PyUnicode_FromFormat("<Swig Object of type '%s' at 0x0>", name ? name : "unknown");
        PyObject* joined = one ? PyUnicode_Concat(text, one) : nullptr;
        Py_XDECREF(one);
        Py_DECREF(text);
        text = joined;
    }
    return text;
}

PyObject* PointerReprMethod(PyObject* v, PyObject*)
{
    return PointerRepr(v);
}

PyMethodDef g_pointerMethods[] = {
    {"__repr__", PointerReprMethod, METH_NOARGS, "returns object representation"},
    {"own", PointerOwn, METH_VARARGS, "returns/sets ownership of the pointer"},
    {"acquire", PointerAcquire, METH_NOARGS, "acquires ownership of the pointer"},
    {"disown", PointerDisown, METH_NOARGS, "releases ownership of the pointer"},
    {"append", PointerAppend, METH_O, "appends another 'this' object"},
};
} // namespace

void AddOwnerCheck(swig_type_info* (*type)(), bool (*holds)(const void*, const void*))
{
    if (g_ownerCheckCount < static_cast<int>(sizeof(g_ownerChecks) / sizeof(g_ownerChecks[0])))
        g_ownerChecks[g_ownerCheckCount++] = {type, holds};
}

void PatchPointerType()
{
    PyTypeObject* type = SwigPyObject_type();
    for (PyMethodDef& def : g_pointerMethods)
    {
        PyObject* descr = PyDescr_NewMethod(type, &def);
        if (!descr || PyDict_SetItemString(type->tp_dict, def.ml_name, descr) != 0)
        {
            Py_XDECREF(descr);
            return;
        }
        Py_DECREF(descr);
    }
    type->tp_repr = PointerRepr;
    PyType_Modified(type);
}

int ConvertPtr(PyObject* obj, void** ptr, swig_type_info* type, int flags)
{
    void* p = nullptr;
    int res = SWIG_Python_ConvertPtrAndOwn(obj, &p, type, flags, nullptr);
    if (ptr)
        *ptr = p;
    if (!SWIG_IsOK(res) || !obj || obj == Py_None)
        return res;
    if (!p)
        return DeletedObject;
    if (!ElementIsLive(obj, p))
        return StaleElement;
    return res;
}

int ConvertForDelete(PyObject* obj, void** ptr, swig_type_info* type)
{
    *ptr = nullptr;
    if (obj == Py_None)
        return SWIG_OK;
    SwigPyObject* match = FindMatch(obj, type);
    if (!match)
        return SWIG_ERROR;
    if (!match->ptr)
        return SWIG_OK; // deleted before: nothing left to delete
    if (!(match->own & SWIG_POINTER_OWN))
        return NotOwned;
    void* p = nullptr;
    int res = SWIG_Python_ConvertPtrAndOwn(reinterpret_cast<PyObject*>(match), &p, type, SWIG_POINTER_RELEASE, nullptr);
    if (SWIG_IsOK(res))
        *ptr = p;
    return res;
}

PyObject* NewPointerObj(void* ptr, swig_type_info* type, int flags)
{
    // A type whose client data only carries a destroy function has no class to make an
    // instance of.
    if (type && type->clientdata && !static_cast<SwigPyClientData*>(type->clientdata)->klass)
        flags |= SWIG_POINTER_NOSHADOW;
    PyObject* result = SWIG_Python_NewPointerObj(nullptr, ptr, type, flags);
    if (result && ptr && !(flags & SWIG_POINTER_OWN))
    {
        if (SwigPyObject* s = SWIG_Python_GetSwigThis(result))
            s->own |= NeverOwned;
    }
    return result;
}

void SetError(int code, const char* message)
{
    const char* reason = nullptr;
    switch (code)
    {
    case DeletedObject:
        reason = "the object has been deleted";
        break;
    case StaleElement:
        reason = "the element object no longer refers to an element of its owner, which was changed or deleted";
        break;
    case NotOwned:
        reason = "the object belongs to another object and cannot be deleted";
        break;
    case ForeignIterator:
        reason = "the iterator belongs to another container";
        break;
    case StaleIterator:
        reason = "the iterator's position no longer exists in its container";
        break;
    case EndIterator:
        PyErr_Format(PyExc_IndexError, "%s: the iterator is at the end position", message);
        return;
    case ReversedRange:
        reason = "the first position of the range comes after its last";
        break;
    default:
        SWIG_Python_SetErrorMsg(SWIG_Python_ErrorType(code), message);
        return;
    }
    PyErr_Format(PyExc_ValueError, "%s: %s", message, reason);
}

PyObject* InitShadowInstance(PyObject* args)
{
    PyObject* obj[2];
    if (!SWIG_Python_UnpackTuple(args, "swiginit", 2, 2, obj))
        return nullptr;
    if (SwigPyObject* sthis = SWIG_Python_GetSwigThis(obj[0]))
    {
        PyObject* appended = PointerAppend(reinterpret_cast<PyObject*>(sthis), obj[1]);
        if (!appended)
            return nullptr;
        Py_DECREF(appended);
    }
    else if (SWIG_Python_SetSwigThis(obj[0], obj[1]) != 0)
    {
        return nullptr;
    }
    return SWIG_Py_Void();
}

PyObject* EngineText(const std::string& text)
{
    return PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "backslashreplace");
}

void SetErrorText(PyObject* type, const std::string& text)
{
    // A runaway text (a reader's refusal that quotes a file's attribute of a megabyte) is
    // bounded, keeping its end, which gives the reason. A text made of texts bounded already (a
    // refusal that joins the reports of a call, cut where they were) is not cut again, within
    // what the reports of a call hold: the lines the exception goes on to tell are compared with
    // those reports.
    constexpr size_t kMaxJoinedReports = ErrorCapture::kMaxReports * (ErrorCapture::kMaxTextBytes + 256);
    PyObject* value = nullptr;
    try
    {
        const bool bounded = text.size() <= ErrorCapture::kMaxTextBytes ||
                             (text.size() <= kMaxJoinedReports && ErrorCapture::HoldsCut(text));
        value = EngineText(bounded ? text : ErrorCapture::Bounded(text));
    }
    catch (const std::bad_alloc&)
    {
        PyErr_NoMemory();
    }
    if (value)
    {
        PyErr_SetObject(type, value);
        Py_DECREF(value);
    }
}

void RaiseCurrentException()
{
    try
    {
        throw;
    }
    catch (const PythonErrorAlreadySet&)
    {
    }
    catch (const boost::filesystem::filesystem_error& e)
    {
        SetErrorText(PyExc_OSError, e.what());
    }
    catch (const std::bad_alloc&)
    {
        PyErr_NoMemory();
    }
    catch (const std::length_error& e)
    {
        SetErrorText(PyExc_MemoryError, e.what());
    }
    catch (const std::out_of_range& e)
    {
        SetErrorText(PyExc_IndexError, e.what());
    }
    catch (const std::invalid_argument& e)
    {
        SetErrorText(PyExc_ValueError, e.what());
    }
    catch (const std::exception& e)
    {
        SetErrorText(PyExc_RuntimeError, e.what());
    }
    catch (...)
    {
        PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
    }
}
} // namespace lumetra::python
%}

%header %{
namespace lumetra::python
{
// The echo of the engine's assertion reports and message boxes in a script. A call's echoes are
// held by the capture of its row (RunRow below) and come here again when the call returns, or go
// with the exception it raises. Shown on the standard output: a plain box
// ("Error", "Notification", "Question") as one line, its title before its text; a report as
// its title line and its text.
// A host that embeds the interpreter and routes the echoes itself (or silences them) keeps its
// route.
inline bool g_hostRoutesEchoes = false;
inline void (*g_hostEcho)(const char*, const char*) = nullptr;

inline void EchoForScripts(const char* title, const char* text)
{
    if (ErrorCapture::HoldEcho(title, text))
        return;
    if (g_hostRoutesEchoes)
    {
        if (g_hostEcho)
            g_hostEcho(title, text);
        return;
    }
    const std::string heading = title ? title : "";
    std::string body = text ? text : "";
    while (!body.empty() && body.back() == '\n')
        body.pop_back();
    if (heading == "Error" || heading == "Notification" || heading == "Question")
        std::printf("%s: %s\n", heading.c_str(), body.c_str());
    else
        std::printf("%s\n%s\n", heading.c_str(), body.c_str());
    std::fflush(stdout);
}
} // namespace lumetra::python
%}

%header %{
namespace lumetra::python
{
// The rows. At initialisation every function of the module (each built from an entry of SWIG's
// method table) is replaced by one of the same name, flags and docstring that calls RunRow,
// whose self is a capsule of the original entry. RunRow calls the original inside one error
// capture, the outermost of the call's thread (a row's own capture, nested in it, passes its
// lines on to it), and then:
// - a call that raised drops the echoes its capture holds: the exception carries the reasons,
//   and after them the capture's lines that they do not say (TellLinesWithException);
// - a call that returned, during which the engine logged warning or error lines (info lines are
//   not told), gives one RuntimeWarning with them, one a line, after its result was made: when
//   the warning filter makes that an exception, the result is released (an object it owns is
//   deleted) and the call raises it;
// - the echoes of its reports and boxes are printed when the capture ends, after the warning.
// The lines are those logged on this thread and those that pool workers logged while they ran
// tasks the call queued (ErrorCapture::Follow): a call that waits for its tasks is told what they
// logged. What the engine's workers log for other work is not the row's: two Python threads
// calling rows at once (also while one lets the other run) each get the lines of their own call.
// A row called from within another (a Python object's __fspath__ or __iter__ that an argument
// conversion calls) tells its own lines; the outer one tells the rest.
constexpr const char* kRowCapsule = "lumetra.row";
inline PyObject* g_rowModule = nullptr;
// The method entries of the rows, one per entry of SWIG's table; they live as long as the
// process (a function made from one may be held by any object).
inline PyMethodDef* g_rows = nullptr;

// The warning is told at the script's line: the frames of the shadow module (its methods call
// the rows) are passed over, and so are those of the import machinery (the module's start warns
// while the script imports it).
inline int ScriptStackLevel()
{
    int level = 1;
    PyFrameObject* frame = PyEval_GetFrame();
    Py_XINCREF(frame);
    while (frame)
    {
        PyObject* globals = PyFrame_GetGlobals(frame);
        PyObject* name = globals ? PyDict_GetItemString(globals, "__name__") : nullptr;
        const char* text = name && PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
        const bool shadow = text && (std::strcmp(text, "lumetra") == 0 || EndsWith(text, ".lumetra") ||
                                     StartsWith(text, "importlib.") || StartsWith(text, "_frozen_importlib"));
        Py_XDECREF(globals);
        if (!text)
            PyErr_Clear();
        if (!shadow)
            break;
        ++level;
        PyFrameObject* back = PyFrame_GetBack(frame);
        Py_DECREF(frame);
        frame = back;
    }
    Py_XDECREF(frame);
    return level;
}

// The exception of a call that raised tells, after its reason, the lines its capture holds that
// the reason does not already say (a multi-file import that stored one file before it failed on
// another says what it left out of the first): its message grows by them, one a line, when it is
// a single text (what the module's own exceptions are); an exception of other arguments (an
// OSError with its errno and file name) carries them as its note. Without such lines, or when
// they cannot be added, the exception stays as it was.
inline void TellLinesWithException(ErrorCapture& capture)
{
    if (capture.Lines().empty() || !PyErr_Occurred())
        return;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyObject* said = value ? PyObject_Str(value) : nullptr;
    // A line says again what the reason says when the reason holds it, whatever the case of its
    // letters ("Conversion stopped: ..." within "the conversion stopped: ...").
    PyObject* saidFolded = said ? PyObject_CallMethod(said, "casefold", nullptr) : nullptr;
    // The lines to add, joined one a line; null when that failed.
    PyObject* added = saidFolded ? PyUnicode_FromString("") : nullptr;
    try
    {
        for (const std::string& line : capture.Lines())
        {
            if (!added)
                break;
            PyObject* text = EngineText(line);
            PyObject* folded = text ? PyObject_CallMethod(text, "casefold", nullptr) : nullptr;
            const int already = folded ? PyUnicode_Contains(saidFolded, folded) : -1;
            Py_XDECREF(folded);
            PyObject* joined = nullptr;
            if (already == 0 && PyUnicode_GetLength(added) == 0)
                joined = PyUnicode_FromFormat("%U", text);
            else if (already == 0)
                joined = PyUnicode_FromFormat("%U\n%U", added, text);
            else if (already == 1)
                joined = PyUnicode_FromFormat("%U", added);
            Py_XDECREF(text);
            Py_DECREF(added);
            added = joined;
        }
        const std::string more = capture.LeftOutText();
        if (added && !more.empty() && PyUnicode_GetLength(added) > 0)
        {
            PyObject* joined = PyUnicode_FromFormat("%U\n%s", added, more.c_str());
            Py_DECREF(added);
            added = joined;
        }
    }
    catch (const std::bad_alloc&)
    {
        Py_CLEAR(added);
    }
    if (added && PyUnicode_GetLength(added) > 0)
    {
        PyObject* arguments = PyObject_GetAttrString(value, "args");
        PyObject* first = arguments && PyTuple_Check(arguments) && PyTuple_GET_SIZE(arguments) == 1
                              ? PyTuple_GET_ITEM(arguments, 0)
                              : nullptr;
        if (first && PyUnicode_Check(first) && PyUnicode_Compare(first, said) == 0)
        {
            PyObject* grown = PyUnicode_FromFormat("%U\n%U", first, added);
            PyObject* replaced = grown ? PyTuple_Pack(1, grown) : nullptr;
            if (replaced)
                PyObject_SetAttrString(value, "args", replaced);
            Py_XDECREF(replaced);
            Py_XDECREF(grown);
        }
        else if (PyObject* noted = PyObject_CallMethod(value, "add_note", "O", added))
        {
            Py_DECREF(noted);
        }
        Py_XDECREF(arguments);
    }
    Py_XDECREF(added);
    Py_XDECREF(saidFolded);
    Py_XDECREF(said);
    // What failed on the way is not the call's exception: that stays as it was.
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

inline PyObject* RunRow(PyObject* self, PyObject* args)
{
    const auto* row = static_cast<const PyMethodDef*>(PyCapsule_GetPointer(self, kRowCapsule));
    if (!row)
        return nullptr;
    ErrorCapture capture;
    PyObject* result = row->ml_meth(g_rowModule, args);
    if (!result)
        TellLinesWithException(capture);
    else if (!capture.Lines().empty())
    {
        PyObject* text = nullptr;
        try
        {
            text = EngineText(capture.LinesText());
        }
        catch (const std::bad_alloc&)
        {
            PyErr_NoMemory();
        }
        const char* utf8 = text ? PyUnicode_AsUTF8(text) : nullptr;
        if (!utf8 || PyErr_WarnEx(PyExc_RuntimeWarning, utf8, ScriptStackLevel()) < 0)
            Py_CLEAR(result);
        Py_XDECREF(text);
    }
    if (!result)
        capture.DropEchoes();
    capture.DropLines();
    return result;
}

// Replaces the module's functions by rows.
inline void RunFunctionsAsRows(PyObject* module, PyMethodDef* methods)
{
    if (g_rows)
        return;
    g_rowModule = module;
    PyObject* dict = PyModule_GetDict(module);
    PyObject* moduleName = PyModule_GetNameObject(module);
    if (!moduleName)
        return;
    size_t count = 0;
    while (methods[count].ml_name)
        ++count;
    PyMethodDef* rows = g_rows = new PyMethodDef[count]();
    for (size_t i = 0; i < count; ++i)
    {
        PyMethodDef& original = methods[i];
        PyObject* function = PyDict_GetItemString(dict, original.ml_name);
        // Flags that give the function another signature than (self, args) stay as they are; a
        // test of the module checks that none is left.
        const int calling = original.ml_flags & (METH_VARARGS | METH_O | METH_NOARGS | METH_KEYWORDS | METH_FASTCALL);
        if (!function || !PyCFunction_Check(function) || PyCFunction_GET_FUNCTION(function) != original.ml_meth ||
            PyCFunction_GET_SELF(function) != module ||
            (calling != METH_VARARGS && calling != METH_O && calling != METH_NOARGS))
            continue;
        rows[i] = {original.ml_name, RunRow, original.ml_flags, original.ml_doc};
        PyObject* capsule = PyCapsule_New(&original, kRowCapsule, nullptr);
        PyObject* replacement = capsule ? PyCFunction_NewEx(&rows[i], capsule, moduleName) : nullptr;
        Py_XDECREF(capsule);
        if (!replacement || PyDict_SetItemString(dict, original.ml_name, replacement) != 0)
            PyErr_Clear();
        Py_XDECREF(replacement);
    }
    Py_DECREF(moduleName);
}
} // namespace lumetra::python
%}

%init %{
lumetra::python::PatchPointerType();
lumetra::python::RunFunctionsAsRows(m, SwigMethods);
if (MessageEchoFunc != &lumetra::python::EchoForScripts) {
  if (MessageEchoFunc != &EchoToStandardOutput) {
    lumetra::python::g_hostRoutesEchoes = true;
    lumetra::python::g_hostEcho = MessageEchoFunc;
  }
  MessageEchoFunc = &lumetra::python::EchoForScripts;
}
%}
