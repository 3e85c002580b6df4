// The flat C API of the engine: SWIG's C# module turns this interface into the exports a managed
// host calls (CSharp_<Class>_<member>, CSharp_new_<Class>, CSharp_delete_<Class>, the container
// operations and the three SWIGRegister..._libVoxaria registrations), compiled in several units
// into libLumetra itself. SWIG's C# proxy classes are a by-product (build folder, libVoxaria.cs).
//
// Every export follows the rules of libvoxaria/runtime.i: handles are plain addresses, strings
// cross through the host's string callback, a null argument is reported through the host's
// argument-null callback with the type spelled as declared here, and no exception leaves an
// export (an engine exception becomes the host's application exception, see runtime.i).
//
// SWIG is shown declarations of its own (not the engine's headers), so that each export and
// each message is exactly what the host expects. Each area of the engine has its file below
// libvoxaria/, holding the classes of that area: their construction and destruction, and the
// member rows of the area. A new member row goes into its class in its area's file; a new area
// adds its file to the list below, after the files whose types it uses and before globals.i and
// containers.i (the global functions and the container classes need their types declared
// first).
%module(directors="1") libVoxaria

%include "libvoxaria/runtime.i"
%include "libvoxaria/glm.i"
%include "libvoxaria/callbacks.i"
%include "libvoxaria/paths.i"
%include "libvoxaria/files.i"
%include "libvoxaria/rasters.i"
%include "libvoxaria/readers.i"
%include "libvoxaria/projects.i"
%include "libvoxaria/annotations.i"
%include "libvoxaria/media.i"
%include "libvoxaria/libraries.i"
%include "libvoxaria/multiplayer.i"
%include "libvoxaria/zip.i"
%include "libvoxaria/display.i"
%include "libvoxaria/application.i"
%include "libvoxaria/globals.i"
%include "libvoxaria/containers.i"
