// The small vectors: glm::vec2, vec3, vec4 (32-bit floats) and ivec2, ivec3 (32-bit ints) as
// the classes vec2, vec3, vec4, ivec2, ivec3. Plain values with one constructor taking every
// component and read-write components, which behave as short sequences (below).
//
// SWIG is shown a declaration of its own instead of GLM's headers: the module spells the types
// the way GLM's older releases named them (glm::tvec3< float,glm::highp >), and in GLM 0.9.9
// those names are alias templates of glm::vec<3, float, glm::highp>, so the generated code
// compiles against the installed GLM unchanged.

%{
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
%}

namespace glm
{
%ignore qualifier;
%ignore highp;
enum qualifier { highp };

template <typename T, qualifier Q = highp> struct tvec2
{
    tvec2(T x, T y);
    T x;
    T y;
};

template <typename T, qualifier Q = highp> struct tvec3
{
    tvec3(T x, T y, T z);
    T x;
    T y;
    T z;
};

template <typename T, qualifier Q = highp> struct tvec4
{
    tvec4(T x, T y, T z, T w);
    T x;
    T y;
    T z;
    T w;
};

typedef tvec2<float, highp> vec2;
typedef tvec3<float, highp> vec3;
typedef tvec4<float, highp> vec4;
typedef tvec2<int, highp> ivec2;
typedef tvec3<int, highp> ivec3;
typedef tvec4<int, highp> ivec4;
}


// The vectors as sequences of their components: len(v), v[i] (negative indices count from the
// end; an index outside raises IndexError), iteration (so tuple(v) and unpacking work), and a
// repr that shows the class and the components ("vec3(0.3, 1, -2)"; a float component as the
// shortest text that reads back as the same 32-bit float).
%{
#include <charconv>
#include <string>

namespace lumetra::python
{
inline std::string ComponentText(float value)
{
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string("nan");
}
inline std::string ComponentText(int value)
{
    return std::to_string(value);
}
template <typename Vector> std::string VectorRepr(const char* name, const Vector& v, int length)
{
    std::string text = std::string(name) + "(";
    for (int i = 0; i < length; ++i)
        text += (i ? ", " : "") + ComponentText(v[i]);
    return text + ")";
}
} // namespace lumetra::python
%}

%define %lumetra_vector_sequence(Type, Name, Length)
%extend Type {
    std::string __repr__() const { return lumetra::python::VectorRepr(#Name, *$self, Length); }
    %pythoncode %{
        def __len__(self):
            return Length

        def __getitem__(self, index):
            if not isinstance(index, int) or isinstance(index, bool):
                raise TypeError(type(self).__name__ + " indices must be integers, not " + type(index).__name__)
            if index < 0:
                index += Length
            if not 0 <= index < Length:
                raise IndexError(type(self).__name__ + " index out of range")
            return getattr(self, "xyzw"[index])

        def __iter__(self):
            return iter(tuple(getattr(self, c) for c in "xyzw"[:Length]))
    %}
}
%enddef
%lumetra_vector_sequence(%arg(glm::tvec2<float, glm::highp>), vec2, 2)
%lumetra_vector_sequence(%arg(glm::tvec3<float, glm::highp>), vec3, 3)
%lumetra_vector_sequence(%arg(glm::tvec4<float, glm::highp>), vec4, 4)
%lumetra_vector_sequence(%arg(glm::tvec2<int, glm::highp>), ivec2, 2)
%lumetra_vector_sequence(%arg(glm::tvec3<int, glm::highp>), ivec3, 3)

%template(ivec2) glm::tvec2<int, glm::highp>;
%template(ivec3) glm::tvec3<int, glm::highp>;
%template(vec2) glm::tvec2<float, glm::highp>;
%template(vec3) glm::tvec3<float, glm::highp>;
%template(vec4) glm::tvec4<float, glm::highp>;
