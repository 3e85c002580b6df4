// The Python module of the engine. SWIG turns this interface into the extension module
// `_lumetra` (_lumetra_wrap.cxx, compiled in several units, linked against libLumetra) and the
// shadow module `lumetra.py`, which builds one Python class per wrapped type over the flat
// functions of `_lumetra`.
//
// Each area of the engine has its own interface file below lumetra/; an area that becomes
// scriptable adds its file to the list at the end. The order matters only where a file uses the
// types of an earlier one: the runtime first (it changes how every later wrapper converts its
// arguments), then the value types, then the containers over them.
%module lumetra

// Every function and method of the shadow module carries its signature, with the types of its
// parameters and result, as its docstring.
%feature("autodoc", "1");

%include "lumetra/runtime.i"
%include "lumetra/containers.i"
%include "lumetra/constants.i"
%include "lumetra/vectors.i"
%include "lumetra/paths.i"
%include "lumetra/sequences.i"
%include "lumetra/arguments.i"
%include "lumetra/libraryentries.i"
%include "lumetra/maps.i"
%include "lumetra/readerholders.i"
%include "lumetra/rasters.i"
%include "lumetra/readers.i"
%include "lumetra/projects.i"
%include "lumetra/conversion.i"
%include "lumetra/files.i"
%include "lumetra/modulefunctions.i"
%include "lumetra/startup.i"
