// The small vectors. glm::vec2, vec3 (32-bit floats) and ivec2, ivec3 (32-bit ints) are classes
// of the host: constructors taking every component, read-write components, destructors.
// glm::vec4, ivec4, quat and mat4 are opaque: the host passes them as the address of their
// packed components (four floats, four ints, four floats x y z w, sixteen floats by columns)
// and receives copies of them as such addresses, which it frees with CSharp_delete_vec4,
// _ivec4, _quat and _mat4.
//
// SWIG is shown a declaration of its own: messages spell a single vector as declared
// ("glm::vec3 const & type is null") and a vector inside a container the way GLM's older
// releases named the template ("std::vector< glm::tvec3< float,glm::highp > >"). In GLM 0.9.9
// those names are alias templates of glm::vec<3, float, glm::highp>, so the generated code
// compiles against the installed GLM unchanged.

%{
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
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

typedef tvec2<float, highp> vec2;
typedef tvec3<float, highp> vec3;
typedef tvec2<int, highp> ivec2;
typedef tvec3<int, highp> ivec3;

%nodefaultctor vec4;
%nodefaultctor ivec4;
%nodefaultctor quat;
%nodefaultctor mat4;
class vec4
{
public:
    ~vec4();
};
class ivec4
{
public:
    ~ivec4();
};
class quat
{
public:
    ~quat();
};
class mat4
{
public:
    ~mat4();
};
}

%template(ivec2) glm::tvec2<int, glm::highp>;
%template(ivec3) glm::tvec3<int, glm::highp>;
%template(vec2) glm::tvec2<float, glm::highp>;
%template(vec3) glm::tvec3<float, glm::highp>;

// A field of one of the opaque types (or another value the host owns): a field the host reads
// as a new copy it owns and writes from a handle that must not be null ("Attempt to dereference
// null T"); a null record is reported like every null object handle (runtime.i).
%define LUMETRA_VALUE_FIELD(Class, Type, Name)
%extend Class {
    Type Name ## _get() { return $self->Name; }
    void Name ## _set(Type value) { $self->Name = value; }
}
%enddef
