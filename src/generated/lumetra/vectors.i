// The small vectors: glm::vec2, vec3, vec4 (32-bit floats) and ivec2, ivec3 (32-bit ints) as
// the classes vec2, vec3, vec4, ivec2, ivec3. Plain values with one constructor taking every
// component and read-write components; no other methods.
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

%template(ivec2) glm::tvec2<int, glm::highp>;
%template(ivec3) glm::tvec3<int, glm::highp>;
%template(vec2) glm::tvec2<float, glm::highp>;
%template(vec3) glm::tvec3<float, glm::highp>;
%template(vec4) glm::tvec4<float, glm::highp>;
