// The STEP reader that runs Open CASCADE (surfacemesh_stepreader.cpp) is a module of its own,
// libLumetraStepReader.so beside libLumetra.so, opened by SurfaceMesh::LoadSTEP at the first STEP
// import: Open CASCADE's ten libraries then cost the start of every program that links the
// engine nothing (their symbols were about half of what the dynamic loader bound at start-up).
// What the module and the engine share: its entry and the records it answers with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace StepReader
{
// The module's file name, and its entry: reads, translates and meshes the STEP file at path and
// writes the answers to fd; returns the exit status of the child process that calls it.
constexpr const char* kModule = "libLumetraStepReader.so";
constexpr const char* kEntry = "LumetraTranslateSTEP";
using Entry = int (*)(const char* path, int fd);

// The child's answer on the pipe: records of a kind byte, a u64 length and that many bytes.
enum class Answer : uint8_t
{
    Positions = 1,       // float x, y, z of corners, three per triangle, in order
    ReadFailed = 2,      // the reader did not take the file
    Failure = 3,         // the text of an exception
    NoTriangulation = 4, // nothing to mesh
    TooManyTriangles = 5,
    Done = 6,
};

// The longest failure text the child sends.
constexpr size_t kMaxFailureText = 4096;
} // namespace StepReader
