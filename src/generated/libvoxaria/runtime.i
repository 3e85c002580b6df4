// The rules every export of the flat C API follows; this file changes SWIG's C# defaults where
// the host expects other messages or a safer result, for every wrapper that follows it.
//
// - Handles are the plain addresses of engine objects. Strings arrive as NUL-terminated text
//   (read up to the first NUL) and leave through the host's string callback, whose value the
//   export returns unchanged.
// - A null argument that needs an object is reported through the argument-null callback (entry
//   1) with a null parameter name, and the export returns its default result (0, false, null,
//   nothing) without calling the engine; only the first null argument is reported. The
//   messages spell the type as declared: "null string", "T const & type is null",
//   "T & type is null", "Attempt to dereference null T".
// - The container operations report their index, count and key errors through the
//   argument-out-of-range callback (entry 2; the error's text as the parameter name) and their
//   range errors through the argument callback (entry 0; the text as the message).
// - No exception leaves an export: anything the engine (or a conversion) throws is caught at the
//   export (cmake/swigsplit.py --guard) and reported to the application-exception callback
//   (exception entry 0) with its text, or to the out-of-memory callback (entry 8) for an
//   allocation that failed; the export then returns its default result.
// - Counts (size_t) cross as 32 bits: an argument is widened, a result above 4,294,967,295
//   reads as 4,294,967,295 (it never wraps to a small count).
// - A report due before the host registered its callbacks, or to a callback registered as null,
//   is written to the log instead; a string result without a string callback is null.

%include <stdint.i>
%include <std_string.i>
%include <std_vector.i>
%include <std_map.i>
%include <std_pair.i>
%include <std_shared_ptr.i>

%header %{
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "generated/flatapi.h"
#include "logging.h"

namespace lumetra::flatapi
{
inline const char* OrNull(const char* text)
{
    return text ? text : "(null)";
}

inline void ReportArgument(SWIG_CSharpExceptionArgumentCodes code, const char* message, const char* parameter)
{
    SWIG_CSharpExceptionArgumentCallback_t callback = nullptr;
    if (size_t(code) < sizeof(SWIG_csharp_exceptions_argument) / sizeof(SWIG_csharp_exceptions_argument[0]))
        callback = SWIG_csharp_exceptions_argument[code].callback;
    if (callback)
        callback(message, parameter);
    else
        Print(PRINT_WARNING, "Flat API: argument report %d without a host callback: message \"%s\", parameter \"%s\"",
              int(code), OrNull(message), OrNull(parameter));
}

inline void ReportException(SWIG_CSharpExceptionCodes code, const char* message)
{
    SWIG_CSharpExceptionCallback_t callback = nullptr;
    if (size_t(code) < sizeof(SWIG_csharp_exceptions) / sizeof(SWIG_csharp_exceptions[0]))
        callback = SWIG_csharp_exceptions[code].callback;
    if (callback)
        callback(message);
    else
        Print(PRINT_WARNING, "Flat API: exception report %d without a host callback: \"%s\"", int(code), OrNull(message));
}

// The host's string for a text (null stays null for the host to see); null without a string
// callback.
inline char* HostString(const char* text)
{
    if (!SWIG_csharp_string_callback)
    {
        Print(PRINT_WARNING, "Flat API: a text result without the host's string callback; the result is null");
        return nullptr;
    }
    return SWIG_csharp_string_callback(text);
}

// An engine object a host may hold beyond its owner's life (a project's manager after the
// project closed): the flat API keeps one more owner of it until the process ends, so that the
// host's handle never reaches freed memory. Each object is kept once; returns its handle.
template <class T> T* KeepForHost(std::shared_ptr<T> object)
{
    static std::mutex mutex;
    static std::map<const void*, std::shared_ptr<T>> kept;
    T* handle = object.get();
    if (handle)
    {
        std::lock_guard<std::mutex> lock(mutex);
        kept.emplace(handle, std::move(object));
    }
    return handle;
}

// Called in the catch clause of every export (cmake/swigsplit.py --guard): tells the host what
// was thrown. Lets nothing out.
inline void ExportFailed() noexcept
{
    try
    {
        throw;
    }
    catch (const std::bad_alloc&)
    {
        ReportException(SWIG_CSharpOutOfMemoryException, "out of memory");
    }
    catch (const std::exception& error)
    {
        ReportException(SWIG_CSharpApplicationException, error.what());
    }
    catch (...)
    {
        ReportException(SWIG_CSharpApplicationException, "an engine call failed with an unknown exception");
    }
}
} // namespace lumetra::flatapi

// The wrappers below report through the functions above.
#define SWIG_CSharpSetPendingExceptionArgument lumetra::flatapi::ReportArgument
#define SWIG_CSharpSetPendingException lumetra::flatapi::ReportException
#define SWIG_csharp_string_callback(text) lumetra::flatapi::HostString(text)
%}

// The object handle (self) of every member, field getter and field setter: a null handle is
// reported ("Attempt to dereference null T", the class as declared) before any other argument is
// looked at, and the export returns its default result without reaching the engine. Releasing
// the null handle (CSharp_delete_<Class>) does nothing, as delete does.
%header %{
namespace lumetra::flatapi
{
constexpr bool IsRelease(std::string_view wrapper)
{
    return wrapper.substr(0, 7) == "delete_";
}
} // namespace lumetra::flatapi
%}
%typemap(in, canthrow=1) SWIGTYPE *self %{ $1 = ($1_ltype)$input;
  if (!$1 && !lumetra::flatapi::IsRelease("$symname")) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "Attempt to dereference null $*1_ltype", 0);
    return $null;
  } %}

// A field setter of a class type (a vector, a record, a container) is given the address of the
// value: a null one is reported ("Attempt to dereference null T", the field's type as declared)
// and the field keeps its value. Fields of other types (numbers, enums, pointers) are assigned as
// they come. A fixed-size array field copies its full length from the address given, which must
// not be null either.
%header %{
namespace lumetra::flatapi
{
// The value arrives as the field's type T (numbers, enums, pointers: the interface may spell a
// number's type differently from the engine) or, for a class type, as its address; only such an
// address is tested.
template <class T, class V> constexpr bool kFieldByAddress =
    std::is_pointer_v<V> && std::is_same_v<std::remove_cv_t<std::remove_pointer_t<V>>, T>;

template <class T, class V> bool FieldValueGiven(V value, const char* type)
{
    if constexpr (kFieldByAddress<T, V>)
    {
        if (!value)
        {
            ReportArgument(SWIG_CSharpArgumentNullException, ("Attempt to dereference null " + std::string(type)).c_str(), nullptr);
            return false;
        }
    }
    else
        static_assert(!std::is_pointer_v<V> || std::is_pointer_v<T>, "a field of class type is set from its address");
    return true;
}

template <class T, class V> decltype(auto) FieldValue(V value)
{
    if constexpr (kFieldByAddress<T, V>)
        return static_cast<const T&>(*value);
    else
        return value;
}
} // namespace lumetra::flatapi
%}
%typemap(memberin) SWIGTYPE %{ if (lumetra::flatapi::FieldValueGiven<decltype($1)>($input, "$1_type"))
    $1 = lumetra::flatapi::FieldValue<decltype($1)>($input); %}
%typemap(memberin) SWIGTYPE [ANY] %{ if (!$input) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "Attempt to dereference null $1_basetype const *", 0);
    return;
  }
  for (size_t i = 0; i < (size_t)$1_size; ++i)
    (($1_basetype*)$1)[i] = (($1_basetype const*)$input)[i]; %}

// Pointer arguments a member reads or writes through (a digest's buffer, a setting's name): a
// class applies these to them by name. A null text is reported as "null string", another null
// pointer as "Attempt to dereference null T".
%typemap(check, canthrow=1) char const *NONNULL_TEXT %{ if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "null string", 0);
    return $null;
  } %}
%typemap(check, canthrow=1) SWIGTYPE *NONNULL %{ if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "Attempt to dereference null $*1_type", 0);
    return $null;
  } %}

// A buffer and its length in bytes: a null buffer is reported when the length is not 0.
%typemap(check, canthrow=1) (SWIGTYPE *BUFFER, size_t LENGTH) %{ if (!$1 && $2) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "Attempt to dereference null $*1_type", 0);
    return $null;
  } %}

// References: "T const & type is null", "T & type is null" (the type as declared).
%typemap(in, canthrow=1) SWIGTYPE & %{ $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "$1_type type is null", 0);
    return $null;
  } %}
%typemap(in, canthrow=1, fragment="<memory>") SWIGTYPE && (std::unique_ptr<$*1_ltype> rvrdeleter) %{ $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "$1_type type is null", 0);
    return $null;
  }
  rvrdeleter.reset($1); %}

// Counts: 32 bits for the host, saturated on the way out.
%apply unsigned int { size_t };
%apply const unsigned int & { const size_t & };
%typemap(out) size_t %{ $result = lumetra::flatapi::Saturated32($1); %}
%typemap(out) const size_t & %{ $result = lumetra::flatapi::Saturated32(*$1); %}

// A va_list argument is the address of the host's list, used for the call (a copy of it).
%typemap(ctype) va_list "void *"
%typemap(imtype) va_list "global::System.IntPtr"
%typemap(cstype) va_list "global::System.IntPtr"
%typemap(csin) va_list "$csinput"
%typemap(in, canthrow=1) va_list %{ if (!$input) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "Attempt to dereference null va_list", 0);
    return $null;
  }
  va_copy($1, *(va_list*)$input); %}
%typemap(freearg) va_list %{ va_end($1); %}

// A list range whose end lies past the largest index (index + count above 2,147,483,647) is an
// invalid range like any other past the end: checked before the sum is formed, which would wrap.
%typemap(check) (int index, int count) %{ if ($1 >= 0 && $2 >= 0 && $2 > 2147483647 - $1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentException, "invalid range", "");
    return $null;
  } %}
