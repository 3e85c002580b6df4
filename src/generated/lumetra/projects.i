// Projects: the class Project (a handle on an open project; copies share it), its metadata
// accessor DBAccessor, and the module functions that find, open, create and sign project files.
//
// Project's members are the engine's ProjectIO::Project and, for the per-experiment metadata,
// the operations of the project's implementation (ProjectMeta), reached through the handle.
//
// Beyond what the engine checks:
// - every member except Close and GetStatus refuses a project that Close has emptied
//   (ValueError), instead of answering with empty values;
// - OpenProject and OpenMouselight raise for a project that does not open (FileNotFoundError
//   when nothing is at the path, OSError with the reasons otherwise); a damaged block file that
//   opens read-only with the blocks it still holds gives a RuntimeWarning naming the damage, at
//   every opening (Project.GetDamage tells it too);
// - block reads raise for an address outside the project (IndexError) and for a block that
//   could not be read (RuntimeError with the reasons);
// - the calls that wait for the project's workers (Wait, FinilizeConversion, Close,
//   GetBlockSynchronous, CreateBlockHash) let other Python threads run meanwhile; they work on
//   a copy of the handle, so the project stays open whatever those threads do;
// - list arguments are objects of their list class or sequences of paths (arguments.i).

%{
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "errorcapture.h"

#include "projectfileio/coordinateframe.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/metastore.h"
#include "projectfileio/project.h"
#include "projectfileio/projectimplmouselight.h"
#include "projectfileio/projectpath.h"
#include "projectfileio/projectsigning.h"

namespace fs = boost::filesystem;

namespace lumetra::python
{
// The rows that may be given a closed project.
constexpr bool WorksOnClosedProject(const char* row)
{
    return StartsWith(row, "delete_") || StartsWith(row, "Project_Close") || StartsWith(row, "Project_GetStatus") ||
           StartsWith(row, "Project_GetClosePercentage");
}

// The progress of Close for each Python project object (by the address of its handle), which
// another thread polls with GetClosePercentage while Close runs: the share of the metadata
// archive written, and why it failed.
struct CloseProgress
{
    std::atomic<float> percent{0.0f};
    std::mutex mutex; // guards failure and polls
    std::string failure;
    // GetClosePercentage calls so far, told to a Close held for a poll (HoldClosesForAPoll).
    uint64_t polls = 0;
    std::condition_variable polled;
};

// A seam for tests of GetClosePercentage (the module's _HoldClosesForAPoll): while set, a Close
// waits at its first report of a share above 0 until another thread's GetClosePercentage has
// read it (for kHoldForAPoll at most), so that a script's poll is sure to see the close midway.
inline std::atomic<bool> g_holdClosesForAPoll{false};
constexpr std::chrono::seconds kHoldForAPoll{60};
inline void HoldClosesForAPoll(bool hold) { g_holdClosesForAPoll = hold; }

// Called by Close at each report of the share done: the share becomes the percentage that
// GetClosePercentage reads (below 100 until Close has ended), and a Close held for a poll waits
// for one at its first share above 0.
inline void ReportClosePercentage(CloseProgress& progress, double done, bool& held)
{
    const float percent = std::min(float(done * 100.0), 99.9f);
    progress.percent = percent;
    if (held || percent <= 0.0f || !g_holdClosesForAPoll)
        return;
    held = true;
    std::unique_lock lock(progress.mutex);
    const uint64_t before = progress.polls;
    progress.polled.wait_for(lock, kHoldForAPoll, [&] { return progress.polls > before; });
}

enum class CloseRecord
{
    Start,  // a new record for a Close that begins
    Find,   // the record of the last Close (null when there was none)
    Forget, // the object goes: its record goes with it, so an object made later at the same
            // address does not inherit it
};

inline std::shared_ptr<CloseProgress> CloseProgressOf(const ProjectIO::Project* project, CloseRecord what)
{
    static std::mutex mutex;
    static std::map<const ProjectIO::Project*, std::shared_ptr<CloseProgress>> progress;
    std::lock_guard lock(mutex);
    if (what == CloseRecord::Forget)
    {
        progress.erase(project);
        return nullptr;
    }
    if (what == CloseRecord::Find)
    {
        auto it = progress.find(project);
        return it == progress.end() ? nullptr : it->second;
    }
    std::shared_ptr<CloseProgress>& entry = progress[project];
    entry = std::make_shared<CloseProgress>();
    return entry;
}

inline ProjectMeta& Meta(ProjectIO::Project* project)
{
    if (!project->GetImpl())
        throw std::invalid_argument("the project has been closed");
    return *project->GetImpl();
}

inline ProjectIO::Project CreateTestProject() { return ProjectIO::Project::CreateTestProject(); }

// The files an import reads, for the check that they are there.
inline std::vector<std::string> InputFiles(const std::string& path) { return {path}; }
inline std::vector<std::string> InputFiles(const std::vector<std::string>& paths) { return paths; }
inline std::vector<std::string> InputFiles(const std::vector<boost::filesystem::path>& paths)
{
    std::vector<std::string> files;
    for (const boost::filesystem::path& path : paths)
        files.push_back(path.string());
    return files;
}
inline std::vector<std::string> NoInputFiles() { return {}; }

// The fixed line of the JSON imports for a file they could not parse (or read), which names no
// file.
constexpr const char* kUnparsedJSONLine = "Error parsing json file";

// The path made absolute against the working folder, as an import may write it; "" when the
// working folder cannot be told.
inline std::string AbsoluteText(const fs::path& path)
{
    boost::system::error_code error;
    const fs::path base = fs::current_path(error);
    return error ? std::string() : fs::absolute(path, base).lexically_normal().string();
}

// An annotation, trace or mesh row whose member returned false raises with the reasons the
// engine reported while it ran: FileNotFoundError for an input file that is not there (which
// says what the engine's lines about that file say: they go), RuntimeError otherwise. The engine
// names a file by its path as given (or made absolute), or by its name alone: the lines that
// name the missing file's path go, and those that name its name only when no other input of the
// call has that name, since their lines cannot be told apart (a bare name given as the path is
// such a name). What lies inside another input's name or path is not this file's ("cube.obj" in
// "Copy of cube.obj"). The JSON imports' line for a file they could not read goes when the
// missing file is the call's only input.
inline void RaiseRefusal(const char* row, ErrorCapture& capture, const std::vector<std::string>& inputs)
{
    for (const std::string& input : inputs)
    {
        boost::system::error_code error;
        if (input.empty() || fs::exists(fs::path(input), error))
            continue;
        const fs::path path(input);
        const std::string name = path.filename().string();
        std::vector<std::string> others;
        bool nameShared = false;
        for (const std::string& other : inputs)
        {
            if (other == input || other.empty())
                continue;
            const fs::path otherPath(other);
            others.push_back(other);
            others.push_back(AbsoluteText(otherPath));
            others.push_back(otherPath.filename().string());
            nameShared = nameShared || otherPath.filename() == path.filename();
        }
        if (input != name)
            capture.DropLinesAbout(input, others);
        if (const std::string absolute = AbsoluteText(path); absolute != input)
            capture.DropLinesAbout(absolute, others);
        if (!nameShared)
            capture.DropLinesAbout(name, others);
        if (inputs.size() == 1)
            capture.DropLinesSaying(kUnparsedJSONLine);
        if (PyObject* args = Py_BuildValue("(iss)", ENOENT, "No such file", input.c_str()))
        {
            PyErr_SetObject(PyExc_FileNotFoundError, args);
            Py_DECREF(args);
        }
        throw PythonErrorAlreadySet();
    }
    throw std::runtime_error(std::string(row) + " failed: " + capture.Text("the engine gave no reason"));
}

// The point lists of ImportCountLists: a sequence (not a text) of sequences of points, each
// point a vec3 or a sequence of three real numbers.
inline bool ConvertPointLists(PyObject* obj, std::vector<std::vector<glm::vec3>>& out, swig_type_info* vec3,
                              std::string& detail)
{
    const auto sequence = [&](PyObject* o, const std::string& what) -> PyObject* {
        if (PyUnicode_Check(o) || PyBytes_Check(o) || !PySequence_Check(o))
        {
            detail = what + " is " + Py_TYPE(o)->tp_name + ", not a sequence";
            return nullptr;
        }
        PyObject* fast = PySequence_Fast(o, "");
        if (!fast)
        {
            PyErr_Clear();
            detail = what + " cannot be read as a sequence";
        }
        return fast;
    };
    PyObject* lists = sequence(obj, "the argument");
    if (!lists)
        return false;
    out.clear();
    bool good = true;
    for (Py_ssize_t i = 0; good && i < PySequence_Fast_GET_SIZE(lists); ++i)
    {
        const std::string where = "list " + std::to_string(i);
        PyObject* list = sequence(PySequence_Fast_GET_ITEM(lists, i), where);
        if (!list)
        {
            good = false;
            break;
        }
        std::vector<glm::vec3>& points = out.emplace_back();
        for (Py_ssize_t j = 0; good && j < PySequence_Fast_GET_SIZE(list); ++j)
        {
            PyObject* item = PySequence_Fast_GET_ITEM(list, j);
            const std::string point = "point " + std::to_string(j) + " of " + where;
            void* argp = nullptr;
            if (SWIG_IsOK(ConvertPtr(item, &argp, vec3, 0)) && argp)
            {
                points.push_back(*static_cast<glm::vec3*>(argp));
                continue;
            }
            PyObject* xyz = sequence(item, point);
            if (!xyz)
            {
                good = false;
                break;
            }
            glm::vec3 p(0.0f);
            if (PySequence_Fast_GET_SIZE(xyz) != 3)
            {
                detail = point + " has " + std::to_string(PySequence_Fast_GET_SIZE(xyz)) + " items, not 3";
                good = false;
            }
            for (Py_ssize_t k = 0; good && k < 3; ++k)
            {
                PyObject* number = PySequence_Fast_GET_ITEM(xyz, k);
                if (PyBool_Check(number) || !(PyFloat_Check(number) || PyLong_Check(number)))
                {
                    detail = point + " holds " + Py_TYPE(number)->tp_name + ", not a real number";
                    good = false;
                    break;
                }
                const double value = PyFloat_AsDouble(number);
                if (value == -1.0 && PyErr_Occurred())
                {
                    PyErr_Clear();
                    detail = point + " holds a number beyond the range of a float";
                    good = false;
                    break;
                }
                p[int(k)] = float(value);
            }
            Py_DECREF(xyz);
            if (good)
                points.push_back(p);
        }
        Py_DECREF(list);
    }
    Py_DECREF(lists);
    return good;
}

// The engine's CreateProject erases whatever lies at directory/name first. From a script that
// would destroy an existing project (its block file, metadata, backup and log) before anything
// new is written, so an existing file or folder of that name raises FileExistsError instead.
// Names that are no plain file name go on to the engine, which refuses them itself.
inline void RefuseExistingProject(const fs::path& directory, const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return;
    const fs::path target = directory / name;
    boost::system::error_code error;
    const fs::file_status status = fs::symlink_status(target, error);
    if (status.type() == fs::file_not_found || status.type() == fs::status_error)
        return;
    const std::string message =
        "a project or file named '" + name + "' already exists in " + directory.string() + ": it is not overwritten";
    SetErrorText(PyExc_FileExistsError, message);
    throw PythonErrorAlreadySet();
}

// Refuses a block address outside the project: a frame outside its frames, a block number
// outside the blocks of its tree (the root, then each level's K times as many blocks).
inline void CheckBlockAddress(ProjectIO::Project& project, int frame, int node)
{
    const int frames = project.GetFrameCount();
    if (frame < 0 || frame >= frames)
        throw std::out_of_range("frame " + std::to_string(frame) + " is outside the project's " +
                                std::to_string(frames) + " frame" + (frames == 1 ? "" : "s"));
    const uint64_t k = uint64_t(std::max(project.GetTreeK(), 1));
    const int height = project.GetPyramidHeight();
    uint64_t blocks = 0, level = 1;
    for (int l = 0; l <= height && blocks <= uint64_t(INT32_MAX); ++l, level *= k)
        blocks += level;
    if (node < 0 || uint64_t(node) >= blocks)
        throw std::out_of_range("block " + std::to_string(node) + " is outside the project's " +
                                std::to_string(blocks) + " blocks per frame (pyramid height " +
                                std::to_string(height) + ")");
}

// A project that did not open raises: FileNotFoundError when nothing is at the path, OSError
// with the reasons the engine reported otherwise.
inline void CheckOpenedProject(const ProjectIO::Project& project, const fs::path& path, ErrorCapture& capture)
{
    if (project.GetImpl() && project.GetStatus() != ProjectIO::PS_INVALID)
    {
        // A damaged file opens read-only with the blocks it still holds; the script is told at
        // every opening (the engine logs the damage of a file once) in the row's warning, whose
        // first line this is, in place of the engine's line about the same damage.
        const std::string damage = project.GetDamage();
        if (!damage.empty())
            capture.RestateLines(damage, "the project " + path.string() + " is damaged: " + damage +
                                             "; it is open read-only");
        return;
    }
    boost::system::error_code error;
    if (!fs::exists(path, error))
    {
        // As the operating system's errors read: FileNotFoundError(errno, text, file name).
        if (PyObject* args = Py_BuildValue("(iss)", ENOENT, "No project at this path", path.c_str()))
        {
            PyErr_SetObject(PyExc_FileNotFoundError, args);
            Py_DECREF(args);
        }
        throw PythonErrorAlreadySet();
    }
    const std::string message = "the project " + path.string() + " could not be opened: " +
                                capture.Text("it is not a project this build can open");
    SetErrorText(PyExc_OSError, message);
    throw PythonErrorAlreadySet();
}
} // namespace lumetra::python
%}

// Opening: a project that did not open raises.
%define %lumetra_checked_project_open(Name)
%exception Name {
  try {
    ErrorCapture capture;
    $action
    lumetra::python::CheckOpenedProject(result, arg1, capture);
  } catch (...) {
    lumetra::python::RaiseCurrentException();
    SWIG_fail;
  }
}
%enddef
%lumetra_checked_project_open(OpenProject)
%lumetra_checked_project_open(OpenMouselight)

// Block reads: an address outside the project raises IndexError; a synchronous read that gives
// no block, and a queued one that the engine refused with a report, raise RuntimeError with the
// reasons.
%exception ProjectIO::Project::GetBlock {
  try {
    lumetra::python::CheckBlockAddress(*arg1, arg2, arg3);
    ErrorCapture capture;
    $action
    if (!result.Valid() && !capture.Reports().empty())
      throw std::runtime_error("block " + std::to_string(arg3) + " of frame " + std::to_string(arg2) +
                               " could not be read: " + capture.Text(""));
  } catch (...) {
    lumetra::python::RaiseCurrentException();
    SWIG_fail;
  }
}
%exception ProjectIO::Project::GetBlockSynchronous {
  try {
    lumetra::python::CheckBlockAddress(*arg1, arg2, arg3);
    ErrorCapture capture;
    $action
    if (!result.Valid())
      throw std::runtime_error("block " + std::to_string(arg3) + " of frame " + std::to_string(arg2) +
                               " could not be read: " + capture.Text("no memory for it within the cache budget"));
  } catch (...) {
    lumetra::python::RaiseCurrentException();
    SWIG_fail;
  }
}

// The point lists of ImportCountLists (its nested list has no class of its own): the point
// groups object HDF5Reader.GetCounts hands out, used as it is, or nested Python sequences.
%typemap(doc, type="Sequence[Sequence[vec3 | Sequence[float]]]")
    std::vector< std::vector< glm::vec3,std::allocator< glm::vec3 > >,std::allocator< std::vector< glm::vec3,std::allocator< glm::vec3 > > > > const& lists "";
%typemap(in, noblock=1)
    std::vector< std::vector< glm::vec3,std::allocator< glm::vec3 > >,std::allocator< std::vector< glm::vec3,std::allocator< glm::vec3 > > > > const& lists
    (std::vector< std::vector< glm::vec3 > > temp, std::string detail, void* groups = 0) {
  if ($input != Py_None && SWIG_IsOK(SWIG_ConvertPtr($input, &groups, $descriptor(std::vector< std::vector< glm::vec3 > > *), 0)) && groups) {
    $1 = %reinterpret_cast(groups, $ltype);
  } else if (!lumetra::python::ConvertPointLists($input, temp, $descriptor(glm::vec3 *), detail)) {
    const std::string message = "in method '$symname', argument $argnum of type 'Sequence[Sequence[vec3]]': " + detail;
    PyErr_SetString(PyExc_TypeError, message.c_str());
    SWIG_fail;
  } else {
    $1 = &temp;
  }
}
%typemap(freearg)
    std::vector< std::vector< glm::vec3,std::allocator< glm::vec3 > >,std::allocator< std::vector< glm::vec3,std::allocator< glm::vec3 > > > > const& lists "";

// The progress of the mesh job as a pair object (first: items done, second: items in all).
%typemap(out, noblock=1) std::pair< int,int > GetMeshIOItemizedProgress {
  $result = SWIG_NewPointerObj((new std::pair< int,int >($1)), $descriptor(std::pair< int,int > *), SWIG_POINTER_OWN);
}

// Annotation, trace and mesh rows that return False raise instead, with the engine's reasons
// (RaiseRefusal): Inputs names the files an import reads.
%define %lumetra_refusal(Name, Inputs)
%exception ProjectIO::Project::Name {
  try {
    ErrorCapture capture;
    $action
    if (!result)
      lumetra::python::RaiseRefusal("Name", capture, Inputs);
  } catch (...) {
    lumetra::python::RaiseCurrentException();
    SWIG_fail;
  }
}
%enddef
%lumetra_refusal(ExportCountJSON, lumetra::python::NoInputFiles())
%lumetra_refusal(ExportCountCSV, lumetra::python::NoInputFiles())
%lumetra_refusal(ImportCountJSON, lumetra::python::InputFiles(*arg3))
%lumetra_refusal(ImportCountCSV, lumetra::python::InputFiles(*arg3))
%lumetra_refusal(ImportCountCSVFromVaa3D, lumetra::python::InputFiles(*arg3))
%lumetra_refusal(ImportCountLists, lumetra::python::NoInputFiles())
%lumetra_refusal(ExportTraceJSON, lumetra::python::NoInputFiles())
%lumetra_refusal(ExportTraceCSV, lumetra::python::NoInputFiles())
%lumetra_refusal(ImportTraceJSON, lumetra::python::InputFiles(*arg3))
%lumetra_refusal(ImportTraceCSV, lumetra::python::InputFiles(*arg3))
%lumetra_refusal(ExportMeasurementJSON, lumetra::python::NoInputFiles())
%lumetra_refusal(ExportMeasurementCSV, lumetra::python::NoInputFiles())
%lumetra_refusal(ImportMeasurementJSON, lumetra::python::InputFiles(*arg3))
%lumetra_refusal(ImportMeasurementCSV, lumetra::python::InputFiles(*arg3))
%lumetra_refusal(ExportSkeletonHOC, lumetra::python::NoInputFiles())
%lumetra_refusal(ExportSkeletonSWC, lumetra::python::NoInputFiles())
%lumetra_refusal(ExportSkeletonCSV, lumetra::python::NoInputFiles())
%lumetra_refusal(ExportAdjacencyListCSV, lumetra::python::NoInputFiles())
%lumetra_refusal(ImportSkeletonSWC, lumetra::python::InputFiles(*arg3))
%lumetra_refusal(ImportSkeletonHOC, lumetra::python::InputFiles(*arg3))
%lumetra_refusal(ImportSkeletonSWCFromVaa3D, lumetra::python::InputFiles(*arg3))
%lumetra_refusal(ImportMeshOBJs, lumetra::python::NoInputFiles())
%lumetra_refusal(ImportMeshOBJsSync, lumetra::python::InputFiles(*arg3))
%lumetra_refusal(ExportMeshOBJs, lumetra::python::NoInputFiles())
%lumetra_refusal(ExportMeshReviewJSON, lumetra::python::NoInputFiles())
%lumetra_refusal(ImportMeshReviewJSON, lumetra::python::InputFiles(*arg3))

// What the annotation, trace and mesh rows read and write (after their signature).
%define %lumetra_doc(Name, Text)
%feature("docstring") ProjectIO::Project::Name Text;
%enddef
%lumetra_doc(ExportSkeletonSWC, "One SWC file per tree, named after the path's stem and numbered: out.swc gives\n"
"out00000.swc, out00001.swc ...; vertices numbered from 1 in depth-first order. A trace\n"
"without vertices gives no file.")
%lumetra_doc(ExportSkeletonCSV, "One CSV file per tree, 'id,type,x,y,z,radius,parent_id': the path, then\n"
"'stem (1).csv', 'stem (2).csv' ...")
%lumetra_doc(ExportSkeletonHOC, "A NEURON HOC program: one SectionList per SWC type (names from the setting\n"
"swcTypes, the standard SWC types by default), sections of one type each; a section that\n"
"continues another starts at the point it joins, so NEURON's lengths are the trace's.")
%lumetra_doc(ExportAdjacencyListCSV, "Two files beside the path: <stem>_adjacency.csv ('Node ID, Adjacent Node IDs')\n"
"and <stem>_positions.csv ('ID, X, Y, Z, Radius, Type'); ids are the trace's ids + 1.")
%lumetra_doc(ImportSkeletonSWC, "SWC files: '#' comment lines and blank lines anywhere ('# OFFSET x y z' before\n"
"the first vertex line shifts the points; one after them is not used, and warned),\n"
"lines of seven numbers 'id type x y z radius parent' (between runs of blanks or tabs, padded\n"
"columns too; lines ended by LF, CR LF, CR CR LF or CR; parent -1 for a root; ids not negative;\n"
"values within +-2^40, also once shifted): else RuntimeError naming the file and line, and the\n"
"stored trace is unchanged. Each line is stored as it stands: a later line with an id replaces\n"
"the earlier vertex, a parent not in the file keeps its edge, loops are kept, a negative\n"
"radius is stored as 0 (a RuntimeWarning once a file gives the count and first line).\n"
"Replaces the trace.")
%lumetra_doc(ImportSkeletonSWCFromVaa3D, "An SWC file as Vaa3D writes it: positions measured from the volume corner\n"
"with y down, scaled by the stored voxel size; '#' header lines, then every line a vertex\n"
"line (a blank line raises RuntimeError), read and stored as ImportSkeletonSWC reads and\n"
"stores them, but for the type column, which is not refused: it is read as Vaa3D reads it,\n"
"by its leading digits ('2e3' gives 2, '3.7' 3, '0x10' 0, a word 0, '2147483648' and beyond\n"
"the nearest 32-bit number), and a RuntimeWarning once a file gives the count and first line.")
%lumetra_doc(ImportSkeletonHOC, "HOC files as ExportSkeletonHOC writes them: sections[i] { pt3dadd(x, y, z, d) }\n"
"blocks joined by 'connect sections[i](0), sections[j](1)', types from '<Name>.append()'.\n"
"Other HOC programs are not run: files without such points raise RuntimeError. Of several\n"
"files, one that cannot be opened adds nothing.")
%lumetra_doc(ImportCountCSV, "'color,x,y,z' lines: a colour name (Red, Orange, Yellow, Green, Cyan, Blue,\n"
"Violet, Eraser) or its number 0..7, and three finite numbers; '#' lines and blank lines\n"
"are skipped, the first line is a header unless it is a point. Any other line raises\n"
"RuntimeError naming it. Replaces the experiment's counting points.")
%lumetra_doc(ImportCountJSON, "{'countingPoints': [{'color': name, 'x', 'y', 'z'}, ...]} (comments allowed);\n"
"'countingList' is not read. Replaces the experiment's counting points.")
%lumetra_doc(ImportCountLists, "Point lists, list k holding the points of colour k (0 Red .. 6 Violet), each\n"
"point a vec3 or three numbers, or the point groups of HDF5Reader.GetCounts; into the\n"
"current experiment, replacing its counting points.")
%lumetra_doc(ImportTraceCSV, "'series,frame,x,y,z' lines: a trace name (Red .. Violet) or its number 0..6, a\n"
"frame from 0 and three finite numbers; blank lines are skipped, any other line raises\n"
"RuntimeError naming it. Replaces the experiment's point traces.")
%lumetra_doc(ImportTraceJSON, "{'traceList': {name: [{'frame', 'x', 'y', 'z'}, ...]}} with the seven trace names.")
%lumetra_doc(ImportMeasurementCSV, "'x1,y1,z1,...,xn,yn,zn' header, then one distance measurement a line: two\n"
"anchors or more, three finite numbers each. Replaces the stored distance measurements.")
%lumetra_doc(ImportMeasurementJSON, "{'measurements': [{'anchors': [{'x', 'y', 'z'}, ...]}], 'angles':\n"
"[{'position', 'ref1', 'ref2': {'x', 'y', 'z'}}]}; lengths and angles are computed again.")
%lumetra_doc(ImportMeshReviewJSON, "{'meshReview': [{'label': a mesh tag of the experiment, 'grade': 'Unreviewed',\n"
"'Good' or 'Bad', 'reviewTime', 'pointMarkers': [{'color': 0..8, 'x', 'y', 'z'}] or null}]},\n"
"as ExportMeshReviewJSON writes it.")
%lumetra_doc(ImportMultivariateDataCSV, "A table with a header line of column names and at least three columns;\n"
"every row one field per column (blank lines are no rows); NaN and infinities are refused.\n"
"Returns False (the reason in the log) when refused.")
%lumetra_doc(ImportMeshOBJsSync, "FBX (.fbx), OBJ (.obj), ngmesh (.ng) and STEP (.stp, .step) files; a file of\n"
"another kind is refused (RuntimeError after the others are imported).")

// The module spells these path parameters "fs::path" (the engine's alias of the namespace).
namespace fs
{
typedef boost::filesystem::path path;
}

%typemap(check, noblock=1) ProjectIO::Project *self, ProjectIO::Project const *self {
  if ($1 && !$1->GetImpl() && !lumetra::python::WorksOnClosedProject("$symname")) {
    PyErr_SetString(PyExc_ValueError, "in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "': the project has been closed");
    SWIG_fail;
  }
}


namespace SWCP
{
struct Graph;
}
namespace glm
{
struct mat4;
}
%lumetra_opaque_result(glm::mat4)

namespace ProjectIO
{
enum ProjectStatus
{
    PS_INVALID = 0,
    PS_PROJECTFILE_WAS_CREATED_BY_NEWER_VERSION_OF_VOXARIA = 1,
    PS_CONVERSION_WAS_INTERRUPTED = 2,
    PS_CONVERTING = 3,
    PS_CONVERSION_DONE = 4,
    PS_VALID = 5
};

class CoordinateFrame;
class ProjectImplInterface;
typedef std::shared_ptr< ProjectIO::ProjectImplInterface > ProjectImplInterfacePtr;

class DBAccessor
{
public:
    DBAccessor();
    ~DBAccessor();
    std::vector< std::string,std::allocator< std::string > > GetDirectories();
};

class Project
{
public:
    Project();
    Project(ProjectIO::ProjectImplInterfacePtr implementation);

    static ProjectIO::Project CreateMouselight();
    static ProjectIO::Project CreateImaris();
    static ProjectIO::Project CreateTestProject();

    // Life cycle.
    void Init(ProjectIO::DataType type, ProjectIO::Channels channels, glm::ivec3 blockSize, int frames, int pyramidHeight);
    ProjectIO::ProjectStatus GetStatus() const;
    std::string GetDamage() const;

    // Blocks and cache.
    bool AddBlock(Raster raster, int frame, int node, MemoryReservation reservation, bool keepInCache);
    Raster GetBlock(int frame, int node, bool load);
    bool DoesBlockExist(int frame, int node);
    MemoryReserver GetReserver();
    size_t GetCacheSize();
    void SetMinCacheSize(size_t bytes);
    void SetMaxCacheSize(size_t bytes);
    size_t GetMaxCacheSize();

    // Geometry and format.
    int GetFrameCount() const;
    int GetPyramidHeight() const;
    int GetTreeK() const;
    ProjectIO::Channels GetChannelCount() const;
    ProjectIO::DataType GetDataType() const;
    glm::ivec3 GetBlockSize();
    boost::filesystem::path GetPathToVxgFile();
    std::string GetProjectName();
    std::string GetProjectHash() const;
    glm::mat4 GetSWCTransform();
    glm::vec3 GetProjectDimensions();

    // Project-wide metadata.
    void SetVoxelSize(glm::vec3 voxelSize);
    glm::vec3 GetVoxelSize();
    void SetVoxelUnit(std::string const& unit);
    std::string GetVoxelUnit();
    void SetValueMapping(std::string const& mapping);
    std::string GetValueMapping();
    void SetProjectCreationTime();
    std::string GetProjectCreationTime();
    void SetCitation(std::string const& citation);
    std::string GetCitation();
    void SetSampleWeight(float weight);
    float GetSampleWeight();
    unsigned long long GetTotalGrayLevelEstimate(int channel);
    void SetAcquisitionCoordinate(glm::vec3 const& coordinate);
    glm::vec3 GetAcquisitionCoordinate();
    virtual void SetLiveAcquisitionDirectory(std::string const& directory);
    virtual std::string GetLiveAcquisitionDirectory();
    virtual void SetLiveFilesPerImage(int count);
    virtual int GetLiveFilesPerImage();
    std::string GetBlockHash();
    ProjectIO::DBAccessor GetDBAccessor();
    std::string GetCurrentExperiment();
    void SetCoordinateFrame(ProjectIO::CoordinateFrame const& frame);
    void CopyShaderSettingsFromProject(ProjectIO::Project& other);

    %extend {
        ~Project()
        {
            lumetra::python::CloseProgressOf($self, lumetra::python::CloseRecord::Forget);
            delete $self;
        }
        // The calls that wait for the project's workers.
        void FinilizeConversion()
        {
            ProjectIO::Project keep(*$self);
            lumetra::python::AllowThreads unlocked;
            keep.FinilizeConversion();
        }
        void Wait()
        {
            ProjectIO::Project keep(*$self);
            lumetra::python::AllowThreads unlocked;
            keep.Wait();
        }
        void Close()
        {
            std::shared_ptr<lumetra::python::CloseProgress> progress = lumetra::python::CloseProgressOf($self, lumetra::python::CloseRecord::Start);
            ProjectIO::Project keep(*$self);
            *$self = ProjectIO::Project(ProjectIO::ProjectImplInterfacePtr());
            lumetra::python::AllowThreads unlocked;
            std::string failure;
            {
                // The archive is written by this thread when this was the project's last handle.
                bool held = false;
                ProjectIO::StoreProgressScope scope([&](double done) {
                    lumetra::python::ReportClosePercentage(*progress, done, held);
                });
                keep.Close();
                failure = scope.GetFailure();
            }
            std::lock_guard lock(progress->mutex);
            progress->failure = failure;
            if (failure.empty())
                progress->percent = 100.0f;
        }
        // How far Close has come, 0 to 100, for another thread to poll while Close runs (Close
        // lets other threads run): 0 while the project is open, 100 once it is closed, the share
        // of the metadata archive written meanwhile. Raises RuntimeError when the archive could
        // not be written (the store itself is kept; the next close writes it again).
        float GetClosePercentage()
        {
            if ($self->GetImpl())
                return 0.0f;
            std::shared_ptr<lumetra::python::CloseProgress> progress = lumetra::python::CloseProgressOf($self, lumetra::python::CloseRecord::Find);
            if (!progress)
                return 100.0f;
            std::lock_guard lock(progress->mutex);
            if (!progress->failure.empty())
                throw std::runtime_error("the metadata archive could not be written: " + progress->failure);
            const float percent = progress->percent;
            ++progress->polls;
            progress->polled.notify_all();
            return percent;
        }
        Raster GetBlockSynchronous(int frame, int node, MemoryReservation reservation, bool keepInCache)
        {
            ProjectIO::Project keep(*$self);
            lumetra::python::AllowThreads unlocked;
            return keep.GetBlockSynchronous(frame, node, reservation, keepInCache);
        }
        void CreateBlockHash()
        {
            ProjectIO::Project keep(*$self);
            lumetra::python::AllowThreads unlocked;
            keep.CreateBlockHash();
        }

        // Experiments.
        void AddExperiment(std::string const& experiment) { lumetra::python::Meta($self).AddExperiment(experiment); }
        void DeleteExperiment(std::string const& experiment) { lumetra::python::Meta($self).DeleteExperiment(experiment); }
        void SetExperiment(std::string const& experiment) { lumetra::python::Meta($self).SetExperiment(experiment); }
        bool CopyExperiment(std::string const& source, std::string const& destination)
        {
            return lumetra::python::Meta($self).CopyExperiment(source, destination);
        }
        bool CopyAnnotations(std::string const& prefix, std::string const& source, std::string const& destination)
        {
            return lumetra::python::Meta($self).CopyAnnotations(prefix, source, destination);
        }
        std::vector< glm::vec4,std::allocator< glm::vec4 > > GetCutplanes(std::string const& experiment)
        {
            return lumetra::python::Meta($self).GetCutplanes(experiment);
        }

        // Counting points.
        int GetNumberOfCounts(std::string const& experiment) { return lumetra::python::Meta($self).GetNumberOfCounts(experiment); }
        void DeleteCounts(std::string const& experiment) { lumetra::python::Meta($self).DeleteCounts(experiment); }
        bool ExportCountJSON(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ExportCountJSON(experiment, path); }
        bool ExportCountCSV(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ExportCountCSV(experiment, path); }
        bool ImportCountJSON(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ImportCountJSON(experiment, path); }
        bool ImportCountCSV(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ImportCountCSV(experiment, path); }
        bool ImportCountCSVFromVaa3D(std::string const& experiment, std::string const& path, glm::vec3 const voxelSize)
        {
            return lumetra::python::Meta($self).ImportCountCSVFromVaa3D(experiment, path, voxelSize);
        }
        bool ImportCountLists(std::vector< std::vector< glm::vec3,std::allocator< glm::vec3 > >,std::allocator< std::vector< glm::vec3,std::allocator< glm::vec3 > > > > const& lists)
        {
            return lumetra::python::Meta($self).ImportCountLists(lists);
        }

        // Onion series.
        int GetNumberOfOnionSeries(std::string const& experiment) { return lumetra::python::Meta($self).GetNumberOfOnionSeries(experiment); }
        void DeleteOnionSeries(std::string const& experiment) { lumetra::python::Meta($self).DeleteOnionSeries(experiment); }
        bool ExportOnionSeriesCSV(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ExportOnionSeriesCSV(experiment, path); }
        bool ImportOnionSeriesCSV(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ImportOnionSeriesCSV(experiment, path); }

        // Traces.
        int GetNumberOfTraces(std::string const& experiment) { return lumetra::python::Meta($self).GetNumberOfTraces(experiment); }
        void DeleteTraces(std::string const& experiment) { lumetra::python::Meta($self).DeleteTraces(experiment); }
        bool ExportTraceJSON(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ExportTraceJSON(experiment, path); }
        bool ExportTraceCSV(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ExportTraceCSV(experiment, path); }
        bool ImportTraceJSON(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ImportTraceJSON(experiment, path); }
        bool ImportTraceCSV(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ImportTraceCSV(experiment, path); }

        // Measurements.
        int GetNumberOfMeasurements(std::string const& experiment) { return lumetra::python::Meta($self).GetNumberOfMeasurements(experiment); }
        void DeleteMeasurements(std::string const& experiment) { lumetra::python::Meta($self).DeleteMeasurements(experiment); }
        bool ExportMeasurementJSON(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ExportMeasurementJSON(experiment, path); }
        bool ExportMeasurementCSV(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ExportMeasurementCSV(experiment, path); }
        bool ImportMeasurementJSON(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ImportMeasurementJSON(experiment, path); }
        bool ImportMeasurementCSV(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ImportMeasurementCSV(experiment, path); }

        // Skeletons.
        int GetNumberOfSkeletonNodes(std::string const& experiment) { return lumetra::python::Meta($self).GetNumberOfSkeletonNodes(experiment); }
        void DeleteSkeletons(std::string const& experiment) { lumetra::python::Meta($self).DeleteSkeletons(experiment); }
        bool ExportSkeletonHOC(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ExportSkeletonHOC(experiment, path); }
        bool ExportSkeletonSWC(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ExportSkeletonSWC(experiment, path); }
        bool ExportSkeletonCSV(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ExportSkeletonCSV(experiment, path); }
        bool ExportAdjacencyListCSV(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ExportAdjacencyListCSV(experiment, path); }
        bool ImportSkeletonSWC(std::string const& experiment, std::vector< std::string,std::allocator< std::string > > const& paths)
        {
            return lumetra::python::Meta($self).ImportSkeletonSWC(experiment, paths);
        }
        bool ImportSkeletonHOC(std::string const& experiment, std::vector< std::string,std::allocator< std::string > > const& paths)
        {
            return lumetra::python::Meta($self).ImportSkeletonHOC(experiment, paths);
        }
        bool ImportSkeletonSWCFromVaa3D(std::string const& experiment, std::string const& path, glm::vec3 const voxelSize)
        {
            return lumetra::python::Meta($self).ImportSkeletonSWCFromVaa3D(experiment, path, voxelSize);
        }
        bool ImportSWCGraph(SWCP::Graph& graph) { return lumetra::python::Meta($self).ImportSWCGraph(graph); }

        // Meshes and tags.
        bool ImportMeshOBJs(std::string const& experiment, std::string const& paths) { return lumetra::python::Meta($self).ImportMeshOBJs(experiment, paths); }
        bool ImportMeshOBJsSync(std::string const& experiment, std::vector< boost::filesystem::path,std::allocator< boost::filesystem::path > > const& paths)
        {
            return lumetra::python::Meta($self).ImportMeshOBJsSync(experiment, paths);
        }
        bool ExportMeshOBJs(std::string const& experiment, std::string const& names, std::string const& paths)
        {
            return lumetra::python::Meta($self).ExportMeshOBJs(experiment, names, paths);
        }
        void CancelMeshIO() { lumetra::python::Meta($self).CancelMeshIO(); }
        float GetMeshIOPercentage() { return lumetra::python::Meta($self).GetMeshIOPercentage(); }
        std::string GetMeshIOName() { return lumetra::python::Meta($self).GetMeshIOName(); }
        std::pair< int,int > GetMeshIOItemizedProgress() { return lumetra::python::Meta($self).GetMeshIOItemizedProgress(); }
        std::map< std::string,std::pair< int,int > > GetMeshNamesAndSizes(std::string const& experiment)
        {
            return lumetra::python::Meta($self).GetMeshNamesAndSizes(experiment);
        }
        void DeleteMeshByName(std::string const& experiment, std::string const& mesh) { lumetra::python::Meta($self).DeleteMeshByName(experiment, mesh); }
        void RenameMesh(std::string const& experiment, std::string const& oldName, std::string const& newName)
        {
            lumetra::python::Meta($self).RenameMesh(experiment, oldName, newName);
        }
        void DeleteAllMeshes(std::string const& experiment) { lumetra::python::Meta($self).DeleteAllMeshes(experiment); }
        bool SetMeshColor(std::string const& experiment, std::string const& mesh, int const& color)
        {
            return lumetra::python::Meta($self).SetMeshColor(experiment, mesh, color);
        }
        bool RandomizeMeshColors(std::string const& experiment) { return lumetra::python::Meta($self).RandomizeMeshColors(experiment); }
        std::map< std::string,int > GetMeshColors(std::string const& experiment) { return lumetra::python::Meta($self).GetMeshColors(experiment); }
        std::vector< std::string,std::allocator< std::string > > GetTags(std::string const& experiment) { return lumetra::python::Meta($self).GetTags(experiment); }
        bool CreateTag(std::string const& experiment, std::string const& tag) { return lumetra::python::Meta($self).CreateTag(experiment, tag); }
        bool DeleteTag(std::string const& experiment, std::string const& tag) { return lumetra::python::Meta($self).DeleteTag(experiment, tag); }
        bool AddTagToMesh(std::string const& experiment, std::string const& mesh, std::string const& tag)
        {
            return lumetra::python::Meta($self).AddTagToMesh(experiment, mesh, tag);
        }
        bool RemoveTagFromMesh(std::string const& experiment, std::string const& mesh, std::string const& tag)
        {
            return lumetra::python::Meta($self).RemoveTagFromMesh(experiment, mesh, tag);
        }
        std::vector< std::string,std::allocator< std::string > > GetMeshTags(std::string const& experiment, std::string const& mesh)
        {
            return lumetra::python::Meta($self).GetMeshTags(experiment, mesh);
        }
        void SetTagOpacity(std::string const& experiment, std::string const& tag, float opacity)
        {
            lumetra::python::Meta($self).SetTagOpacity(experiment, tag, opacity);
        }

        // Mesh review.
        bool ExportMeshReviewJSON(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ExportMeshReviewJSON(experiment, path); }
        bool ImportMeshReviewJSON(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ImportMeshReviewJSON(experiment, path); }

        // DVID source.
        bool SetDVIDFields(std::string const& experiment, std::string const& server, std::string const& uuid, std::string const& dataTypeName)
        {
            return lumetra::python::Meta($self).SetDVIDFields(experiment, server, uuid, dataTypeName);
        }
        std::string GetDVIDServer(std::string const& experiment) { return lumetra::python::Meta($self).GetDVIDServer(experiment); }
        std::string GetDVIDUUID(std::string const& experiment) { return lumetra::python::Meta($self).GetDVIDUUID(experiment); }
        std::string GetDVIDDataTypeName(std::string const& experiment) { return lumetra::python::Meta($self).GetDVIDDataTypeName(experiment); }

        // Labels.
        bool CreateLabel(std::string const& experiment, std::string const& label) { return lumetra::python::Meta($self).CreateLabel(experiment, label); }
        bool DeleteLabel(std::string const& experiment, std::string const& label) { return lumetra::python::Meta($self).DeleteLabel(experiment, label); }
        std::vector< std::string,std::allocator< std::string > > GetLabels(std::string const& experiment) { return lumetra::python::Meta($self).GetLabels(experiment); }

        // Multivariate data.
        int GetNumberOfMVDPoints(std::string const& experiment) { return lumetra::python::Meta($self).GetNumberOfMVDPoints(experiment); }
        bool ImportMultivariateDataCSV(std::string const& experiment, std::string const& path) { return lumetra::python::Meta($self).ImportMultivariateDataCSV(experiment, path); }
        void DeleteMultivariateData(std::string const& experiment) { lumetra::python::Meta($self).DeleteMultivariateData(experiment); }

        // Regions of interest.
        glm::vec3 GetMinROIPoint(std::string const& experiment, int roiId = 1) { return lumetra::python::Meta($self).GetMinROIPoint(experiment, roiId); }
        glm::vec3 GetMaxROIPoint(std::string const& experiment, int roiId = 1) { return lumetra::python::Meta($self).GetMaxROIPoint(experiment, roiId); }
        Raster GetMaskRaster(std::string const& experiment, glm::ivec3 const& extent, int roiId)
        {
            return lumetra::python::Meta($self).GetMaskRaster(experiment, extent, roiId, Raster());
        }
        bool SetMaskRaster(Raster mask, int roiId, std::string const& experiment)
        {
            return lumetra::python::Meta($self).SetMaskRaster(mask, roiId, experiment, $self->GetBlockSize());
        }
    }
};

bool IsAProjectFile(fs::path p);
bool IsAProjectFile(fs::path p, bool* isImaris);
bool WasProjectFileOpened(fs::path p);
ProjectIO::Project OpenProject(fs::path p);
ProjectIO::Project OpenMouselight(fs::path p);
%exception CreateProject {
  try {
    lumetra::python::RefuseExistingProject(arg1, arg2);
    $action
  } catch (...) {
    lumetra::python::RaiseCurrentException();
    SWIG_fail;
  }
}
ProjectIO::Project CreateProject(fs::path directory, std::string name);
std::string GenerateKey(fs::path project, fs::path outputDirectory);
bool Sign(fs::path project, fs::path signatureFile);
bool Sign(fs::path project);
bool IsProjectSigned(fs::path project);
}

namespace lumetra
{
namespace python
{
ProjectIO::Project CreateTestProject();
%rename(_HoldClosesForAPoll) HoldClosesForAPoll;
void HoldClosesForAPoll(bool hold);
}
}
