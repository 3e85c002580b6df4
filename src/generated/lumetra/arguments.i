// List arguments of engine functions: the files of a series (`paths`: OpenTIFFs, OpenPNGs,
// the readers' OpenFiles, a project's skeleton and mesh imports) and a script's `arguments`.
// Such an argument is an object of its list class (StringList, PathList), or any other sequence
// of its items: str for texts; str, bytes, os.PathLike (and `path` objects for a PathList) for
// paths. A str or bytes is one text, not a list of them, and is refused rather than read
// character by character. The list classes' own rows keep SWIG's sequence conversion
// (sequences.i).

%fragment("lumetra_list_arguments", "header", fragment="lumetra_path_arguments", fragment="SWIG_AsPtr_std_string") %{
namespace lumetra::python
{
// A conversion status for an iteration that raised: its exception is left set.
constexpr int IterationFailed = -310;

enum class ListItems
{
    Texts,     // str (or a std::string object)
    PathTexts, // str, bytes, os.PathLike
    Paths,     // the same, or a `path` object
};

inline std::string TypeName(PyObject* obj)
{
    const char* name = Py_TYPE(obj)->tp_name;
    return name ? name : "object";
}

inline int ConvertListItem(PyObject* item, std::vector<std::string>& list, ListItems kind)
{
    std::string text;
    int res = SWIG_ERROR;
    if (kind == ListItems::PathTexts)
        res = ConvertPathString(item, text);
    else
    {
        std::string* ptr = nullptr;
        res = item != Py_None ? SWIG_AsPtr_std_string(item, &ptr) : SWIG_ERROR;
        if (SWIG_IsOK(res) && ptr)
        {
            text = *ptr;
            if (SWIG_IsNewObj(res))
                delete ptr;
        }
        else if (SWIG_IsOK(res))
            res = SWIG_ERROR;
    }
    if (SWIG_IsOK(res))
        list.push_back(std::move(text));
    return res;
}

inline int ConvertListItem(PyObject* item, std::vector<boost::filesystem::path>& list, ListItems)
{
    void* argp = nullptr;
    boost::filesystem::path temp;
    const int res = item != Py_None ? ConvertPath(item, &argp, SWIGTYPE_p_boost__filesystem__path, temp) : SWIG_ERROR;
    if (SWIG_IsOK(res) && argp)
        list.push_back(*static_cast<boost::filesystem::path*>(argp));
    return SWIG_IsOK(res) && !argp ? SWIG_ERROR : res;
}

// out receives the address of the list object given, or of temp filled from a sequence; null
// for None (the caller refuses it). detail says what was wrong with an item.
template <class List>
int ConvertList(PyObject* obj, List** out, List& temp, swig_type_info* type, ListItems kind, std::string& detail)
{
    *out = nullptr;
    if (!obj || obj == Py_None)
        return SWIG_OK;
    void* argp = nullptr;
    int res = ConvertPtr(obj, &argp, type, 0);
    if (res != SWIG_ERROR)
    {
        *out = static_cast<List*>(argp);
        return res;
    }
    if (PyUnicode_Check(obj) || PyBytes_Check(obj))
    {
        detail = "a " + TypeName(obj) + " is one text, not a list of them";
        return SWIG_TypeError;
    }
    PyObject* iterator = PyObject_GetIter(obj);
    if (!iterator)
    {
        PyErr_Clear();
        return SWIG_ERROR;
    }
    temp.clear();
    const char* wanted = kind == ListItems::Texts ? "str" : "str, bytes or os.PathLike";
    for (size_t index = 0;; ++index)
    {
        PyObject* item = PyIter_Next(iterator);
        if (!item)
            break;
        res = ConvertListItem(item, temp, kind);
        if (!SWIG_IsOK(res))
        {
            detail = "item " + std::to_string(index) +
                     (res == SWIG_ValueError ? " holds a NUL character" : " is " + TypeName(item) + ", not " + wanted);
            Py_DECREF(item);
            Py_DECREF(iterator);
            return res == SWIG_ValueError ? res : SWIG_TypeError;
        }
        Py_DECREF(item);
    }
    Py_DECREF(iterator);
    if (PyErr_Occurred())
        return IterationFailed;
    *out = &temp;
    return SWIG_OK;
}

inline void FailListArgument(int res, const char* row, int argument, const char* type, const std::string& detail)
{
    if (res == IterationFailed)
        return;
    std::string message = std::string("in method '") + row + "', argument " + std::to_string(argument) +
                          " of type '" + type + "'";
    if (!detail.empty())
        message += ": " + detail;
    if (res == SWIG_ValueError)
        PyErr_SetString(PyExc_ValueError, message.c_str());
    else
        SetError(SWIG_ArgError(res), message.c_str());
}
} // namespace lumetra::python
%}

%define %lumetra_list_argument(List, Kind, Declaration, Doc)
%typemap(doc, type=Doc) List const & Declaration, List Declaration "";
%typemap(in, noblock=1, fragment="lumetra_list_arguments") List const & Declaration (List temp, std::string detail, int res = 0) {
  {
    List* list = 0;
    res = lumetra::python::ConvertList($input, &list, temp, $descriptor, lumetra::python::ListItems::Kind, detail);
    if (!SWIG_IsOK(res)) {
      lumetra::python::FailListArgument(res, "$symname", $argnum, "$type", detail);
      SWIG_fail;
    }
    if (!list) {
      %argument_nullref("$type", $symname, $argnum);
    }
    $1 = list;
  }
}
%typemap(freearg) List const & Declaration "";
%typemap(in, noblock=1, fragment="lumetra_list_arguments") List Declaration (List temp, std::string detail, int res = 0) {
  {
    List* list = 0;
    res = lumetra::python::ConvertList($input, &list, temp, $&descriptor, lumetra::python::ListItems::Kind, detail);
    if (!SWIG_IsOK(res)) {
      lumetra::python::FailListArgument(res, "$symname", $argnum, "$type", detail);
      SWIG_fail;
    }
    if (!list) {
      %argument_nullref("$type", $symname, $argnum);
    }
    $1 = *list;
  }
}
%typemap(freearg) List Declaration "";
%enddef

%lumetra_list_argument(%arg(std::vector< std::string,std::allocator< std::string > >), PathTexts, paths,
                       "Sequence[PathLike]")
%lumetra_list_argument(%arg(std::vector< std::string,std::allocator< std::string > >), Texts, arguments,
                       "Sequence[str]")
%lumetra_list_argument(%arg(std::vector< boost::filesystem::path,std::allocator< boost::filesystem::path > >), Paths,
                       paths, "Sequence[PathLike]")
