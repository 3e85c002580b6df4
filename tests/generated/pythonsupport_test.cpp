// The engine's Python support in a program that embeds the interpreter (this test links
// libpython): the conversions start the interpreter when none runs and hand out arrays that stay
// usable afterwards, they may be called from any thread, and the "logger" module captures what
// Python prints.
#include <gtest/gtest.h>

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdarg>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "configsettings/configmanager.h"
#include "generated/pythonsupport.h"
#include "logging.h"

namespace
{
// The embedding host registers "logger" as a built-in module before the interpreter starts
// (which the first conversion does).
const bool g_loggerRegistered = PyImport_AppendInittab("logger", &PyInit_logger) == 0;

Raster Ramp(Raster::DataType type, glm::ivec3 size)
{
    Raster raster = Raster::ConstructEmpty(type, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* line = raster.GetScanLinePtr(y, z);
            for (size_t i = 0; i < raster.GetScanLineSize(); ++i)
                line[i] = uint8_t(i * 7 + y * 31 + z * 101);
        }
    return raster;
}

bool SameVoxels(const Raster& a, const Raster& b)
{
    return a.Valid() && b.Valid() && a.GetDataType() == b.GetDataType() && a.GetSize() == b.GetSize() &&
           std::memcmp(a.GetData(), b.GetData(), a.GetDataSize()) == 0;
}

// Runs Python code with the interpreter lock; returns whether it ran without an exception.
bool RunPython(const char* code)
{
    PyGILState_STATE state = PyGILState_Ensure();
    const bool ok = PyRun_SimpleString(code) == 0;
    PyGILState_Release(state);
    return ok;
}
} // namespace

// Runs first: no interpreter is running until the first conversion starts one.
TEST(PythonSupport, ConversionsStartTheInterpreterAndKeepIt)
{
    ASSERT_TRUE(g_loggerRegistered);
    ASSERT_TRUE(Lumetra::PythonAvailable());
    ASSERT_FALSE(Py_IsInitialized());
    // Lines of 5 RGB8 voxels are 15 bytes, padded to 16 in the raster.
    const Raster source = Ramp(Raster::RGB8, glm::ivec3(5, 3, 2));
    PyObject* array = Lumetra::GetRasterAsNumpyArray(source, true);
    ASSERT_NE(array, nullptr);
    EXPECT_TRUE(Py_IsInitialized());
    // The array outlives the call: it is read back, and numpy's own view of it agrees.
    const Raster back = Lumetra::GetRasterFromNumpyArray(array);
    EXPECT_TRUE(SameVoxels(back, source));
    PyGILState_STATE state = PyGILState_Ensure();
    PyObject* shape = PyObject_GetAttrString(array, "shape");
    ASSERT_NE(shape, nullptr);
    PyObject* text = PyObject_Repr(shape);
    EXPECT_STREQ(PyUnicode_AsUTF8(text), "(2, 3, 5, 3)");
    Py_DECREF(text);
    Py_DECREF(shape);
    Py_DECREF(array);
    // What cannot become a raster is a Python error, left for the caller.
    const Raster refused = Lumetra::GetRasterFromNumpyArray(Py_None);
    EXPECT_FALSE(refused.Valid());
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
    PyErr_Clear();
    PyGILState_Release(state);
}

TEST(PythonSupport, ConversionsFromOtherThreads)
{
    const Raster source = Ramp(Raster::R16, glm::ivec3(7, 4, 3));
    Raster back;
    std::thread worker([&] {
        PyObject* array = Lumetra::GetRasterAsNumpyArray(source, false);
        ASSERT_NE(array, nullptr);
        back = Lumetra::GetRasterFromNumpyArray(array);
        PyGILState_STATE state = PyGILState_Ensure();
        Py_DECREF(array);
        PyGILState_Release(state);
    });
    worker.join();
    EXPECT_TRUE(SameVoxels(back, source));
}

TEST(PythonSupport, LoggerCapturesWhatPythonPrints)
{
    Lumetra::ClearCapturedOutput();
    ASSERT_TRUE(RunPython("import logger, sys\n"
                    "assert sys.stdout is logger and sys.stderr is logger\n"
                    "print('abc')\n"
                    "sys.stderr.write('\\u00e9')\n"
                    "logger.flush()\n"));
    EXPECT_EQ(Lumetra::GetCapturedOutput(), "abc\n\xC3\xA9");
    // write takes one str without NUL characters and leaves the capture alone otherwise.
    EXPECT_TRUE(RunPython("import logger\n"
                    "for bad in (b'x', 5, 'a\\0b'):\n"
                    "    try:\n"
                    "        logger.write(bad)\n"
                    "    except (TypeError, ValueError):\n"
                    "        pass\n"
                    "    else:\n"
                    "        raise AssertionError(bad)\n"));
    EXPECT_EQ(Lumetra::GetCapturedOutput(), "abc\n\xC3\xA9");
    // The capture keeps the last 4 MiB.
    ASSERT_TRUE(RunPython("import logger\nlogger.write('x' * (5 << 20))\nlogger.write('end')\n"));
    const std::string captured = Lumetra::GetCapturedOutput();
    EXPECT_EQ(captured.size(), size_t(4) << 20);
    EXPECT_EQ(captured.substr(captured.size() - 4), "xend");
}

// What the interpreter reports lands between what was printed, in call order: a traceback
// between ordinary and error output; text arrives as UTF-8 ("μ" as CE BC); keyword arguments
// are refused and leave the capture as it was.
TEST(PythonSupport, LoggerKeepsTheOrderOfOutputErrorsAndTracebacks)
{
    ASSERT_TRUE(RunPython("import logger\n"));
    Lumetra::ClearCapturedOutput();
    EXPECT_FALSE(RunPython("import sys\n"
                           "print('before')\n"
                           "sys.stderr.write('err\\n')\n"
                           "print('mid')\n"
                           "raise KeyError('boom')\n"));
    EXPECT_TRUE(RunPython("print('after')\n"));
    EXPECT_EQ(Lumetra::GetCapturedOutput(), "before\nerr\nmid\n"
                                            "Traceback (most recent call last):\n"
                                            "  File \"<string>\", line 5, in <module>\n"
                                            "KeyError: 'boom'\n"
                                            "after\n");

    Lumetra::ClearCapturedOutput();
    EXPECT_TRUE(RunPython("print('\\u03bc', end='')\n"));
    EXPECT_EQ(Lumetra::GetCapturedOutput(), "\xCE\xBC");
    EXPECT_TRUE(RunPython("import logger\n"
                          "for call in (lambda: logger.write(text='x'), lambda: logger.flush(now=True)):\n"
                          "    try:\n"
                          "        call()\n"
                          "    except TypeError:\n"
                          "        pass\n"
                          "    else:\n"
                          "        raise AssertionError('keyword accepted')\n"
                          "assert logger.write('') is None and logger.flush(1, 2) is None\n"));
    EXPECT_EQ(Lumetra::GetCapturedOutput(), "\xCE\xBC");
}

TEST(PythonSupport, ScriptFolderAndPlaceholders)
{
    ASSERT_TRUE(RunPython("import sys\nbefore = len(sys.path)\n"));
    Lumetra::InitSkimage();
    Lumetra::InitSkimage();
    EXPECT_TRUE(RunPython("import sys\n"
                    "assert len(sys.path) == before + 2, sys.path\n"
                    "assert sys.path[-1] == sys.path[-2] and sys.path[-1].endswith('/python')\n"));
    EXPECT_EQ(Lumetra::RunPythonScript("print(1)", {"a"}), "");
    EXPECT_FALSE(Lumetra::SLIC(Raster(), Raster(), glm::vec3(1.0f), 1.0f, 10).Valid());
}

namespace
{
// A host's log callback that throws at every line.
void ThrowingLog(const char*, va_list)
{
    throw std::runtime_error("the host's log is full");
}
} // namespace

// The module's start stopped by an exception (here the host's log callback, which throws at the
// first line the start logs: that a settings file did not load) fails the import with an ImportError that gives the reason, caused
// by the exception as a call of the module raises it; nothing leaves the module's
// initialisation, and the process goes on: the next import starts the engine.
TEST(PythonSupport, AStartStoppedByAnExceptionFailsTheImportWithItsReason)
{
    ASSERT_FALSE(ConfigManager::IsLoaded());
    ASSERT_TRUE(RunPython("import os, sys\n"
                          "sys.path.insert(0, '" LUMETRA_PYTHON_DIR "')\n"
                          "folder = os.path.join(os.environ['LUMETRA_HOME'], 'LocalAppData', 'Voxaria')\n"
                          "os.makedirs(folder, exist_ok=True)\n"
                          "open(os.path.join(folder, 'config.xml'), 'w').write('not XML')\n"));
    const LoggingFuncType previous = LoggingFunc;
    Lumetra::ClearCapturedOutput();
    LoggingFunc = &ThrowingLog;
    const bool told = RunPython("import sys\n"
                                "try:\n"
                                "    import _lumetra\n"
                                "except ImportError as e:\n"
                                "    failure = e\n"
                                "else:\n"
                                "    raise AssertionError('the import did not fail')\n"
                                "assert str(failure) == \"the engine did not start: the host's log is full\", failure\n"
                                "assert type(failure.__cause__) is RuntimeError, repr(failure.__cause__)\n"
                                "assert str(failure.__cause__) == \"the host's log is full\", failure.__cause__\n"
                                "assert '_lumetra' not in sys.modules\n");
    LoggingFunc = previous;
    EXPECT_TRUE(told) << Lumetra::GetCapturedOutput();
    EXPECT_TRUE(RunPython("import warnings\n"
                          "with warnings.catch_warnings():\n"
                          "    warnings.simplefilter('ignore')\n"
                          "    import _lumetra\n"
                          "assert _lumetra.OpenTIFF\n"))
        << Lumetra::GetCapturedOutput();
    EXPECT_TRUE(ConfigManager::IsLoaded());
}
