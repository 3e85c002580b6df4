// Parsing and checking of avatar models (binary glTF) before anything of them reaches the GL: the
// work that runs on the avatar manager's workers. Includes the glTF library's header: only the
// avatar manager's sources and its tests include this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tiny_gltf.h>

namespace Avatar
{
// Parses GLB bytes into model. The file may not name outside files: buffers and images come from
// its binary chunk or from data: addresses. False with the loader's error text; warnings go to
// warning.
bool LoadGLB(const uint8_t* data, size_t size, tinygltf::Model& model, std::string& error, std::string& warning);

// Bytes of a component type (1 for the byte types, 2 for the short types, 4 for int, unsigned
// int and float, 8 for double; 0 for anything else) and components of an accessor type (SCALAR
// 1, VEC2 2, VEC3 3, VEC4 4, MAT2 4, MAT3 9, MAT4 16; 0 for anything else).
size_t ComponentSize(int componentType);
size_t ComponentCount(int type);

// What the main thread needs to upload a checked model.
struct PreparedModel
{
    // Per buffer view: the bytes to upload (the view's bytes, patched by the first sparse
    // accessor that refers to the view).
    std::vector<std::vector<uint8_t>> viewBytes;
    // Per mesh: whether its first primitive may be drawn (indices and attributes in range).
    std::vector<bool> drawableMeshes;
    // Per image: whether its pixel data match its size and format.
    std::vector<bool> usableImages;
};

// Checks the model's buffer views and accessors against the data behind them and builds the
// upload bytes. False, with the reason, for a buffer view outside its buffer or an accessor
// outside its view; a primitive that cannot be drawn safely only clears its mesh's flag (the
// reason goes to warning).
bool PrepareModel(const tinygltf::Model& model, PreparedModel& out, std::string& error, std::string& warning);
} // namespace Avatar
