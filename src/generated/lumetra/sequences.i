// The list classes: std::vector of bytes, strings, paths and float vectors as ByteList,
// StringList, PathList and Vec4List (VolumeLibraryList is in libraryentries.i). SWIG's vector
// wrapping gives them Python's sequence protocol (len, indexing, slices, slice assignment and
// deletion, iteration) and the std::vector members; %lumetra_list adds what SWIG leaves
// unchecked:
//
// - front, back and pop_back of an empty list raise IndexError;
// - a slice whose bounds are not ints raises TypeError, and a huge step is taken as the list's
//   length (which selects the same elements) so that counting the selected positions cannot
//   overflow;
// - an element of a list given to its own assign is copied first (index and slice arithmetic
//   are mended in containers.i);
// - iterators and positions are the checked ones of containers.i;
// - element objects (the index form of __getitem__, front and back of PathList and Vec4List)
//   stop working once their list no longer holds them at that address.

%include <std_vector.i>

%header %{
namespace lumetra::python
{
// Start, stop and step of a slice for a list of the given length, as the list operations use
// them: a negative start or stop counts from the end once, and values beyond the list are left
// for the operations to clamp. A bound that is not an int (or an object with __index__) sets
// TypeError; a zero step sets ValueError "slice step cannot be zero".
inline int SliceIndices(PyObject* slice, Py_ssize_t length, Py_ssize_t* start, Py_ssize_t* stop, Py_ssize_t* step)
{
    if (PySlice_Unpack(slice, start, stop, step) < 0)
        throw PythonErrorAlreadySet();
    if (*start < 0)
        *start += length;
    if (*stop < 0)
        *stop += length;
    // Every step at least as long as the list selects the same positions; 2 keeps a slice
    // extended (step other than 1) on lists of fewer than two elements.
    const Py_ssize_t longest = length > 2 ? length : 2;
    if (*step > longest)
        *step = longest;
    else if (*step < -longest)
        *step = -longest;
    return 0;
}
} // namespace lumetra::python

#define PySlice_GetIndices(slice, length, start, stop, step) \
    lumetra::python::SliceIndices(reinterpret_cast<PyObject*>(slice), length, start, stop, step)
%}

%fragment("lumetra_element_owners", "header", fragment="StdTraits") %{
namespace lumetra::python
{
template <class List>
swig_type_info* ListType()
{
    return swig::type_info<List>();
}

// Whether element points at one of the elements that list holds now.
template <class List>
bool HoldsElement(const void* list, const void* element)
{
    typedef typename List::value_type Element;
    const List& elements = *static_cast<const List*>(list);
    const Element* e = static_cast<const Element*>(element);
    const Element* first = elements.data();
    const Element* last = first + elements.size();
    std::less<const Element*> before;
    if (before(e, first) || !before(e, last))
        return false;
    return (reinterpret_cast<uintptr_t>(e) - reinterpret_cast<uintptr_t>(first)) % sizeof(Element) == 0;
}
} // namespace lumetra::python
%}

%define %lumetra_list(Name, Element...)
%lumetra_container_positions(std::vector< Element >)

%exception std::vector< Element >::front {
  if (arg1->empty()) {
    SWIG_exception_fail(SWIG_IndexError, "front of empty container");
  }
  try { $action } catch (...) { lumetra::python::RaiseCurrentException(); SWIG_fail; }
}
%exception std::vector< Element >::back {
  if (arg1->empty()) {
    SWIG_exception_fail(SWIG_IndexError, "back of empty container");
  }
  try { $action } catch (...) { lumetra::python::RaiseCurrentException(); SWIG_fail; }
}
%exception std::vector< Element >::pop_back {
  if (arg1->empty()) {
    SWIG_exception_fail(SWIG_IndexError, "pop_back from empty container");
  }
  try { $action } catch (...) { lumetra::python::RaiseCurrentException(); SWIG_fail; }
}
// std::vector::assign may not be given one of its own elements.
%exception std::vector< Element >::assign {
  {
    std::vector< Element >::value_type *const given = arg3;
    std::vector< Element >::value_type element_copy(*given);
    arg3 = &element_copy;
    try { $action } catch (...) { arg3 = given; lumetra::python::RaiseCurrentException(); SWIG_fail; }
    arg3 = given;
  }
}
%template(Name) std::vector< Element >;
%enddef

// A list whose elements are handed out in place: element objects check that the list still
// holds them.
%define %lumetra_object_list(Name, Element...)
%lumetra_list(Name, Element)
%fragment("lumetra_element_owners");
%init %{
lumetra::python::AddOwnerCheck(&lumetra::python::ListType< std::vector< Element > >,
                               &lumetra::python::HoldsElement< std::vector< Element > >);
%}
%enddef

%lumetra_list(ByteList, uint8_t)
%lumetra_list(StringList, std::string)
%lumetra_object_list(PathList, boost::filesystem::path)
%lumetra_object_list(Vec4List, glm::vec4)
