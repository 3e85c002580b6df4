// GL programs: stage compilation with injected defines, linking, and the fixed tables of
// standard attributes and uniforms that the renderer relies on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sbframework/sbglloader.h"

namespace SB
{
class FileHandle;

// The program last made current by framework code; 0xFFFFFFFF forces the next UseProgram.
extern uint32_t g_currentProgram;

// Makes program current unless it already is (the one rule every user of a program follows).
void UseProgram(uint32_t program);

class Shader
{
public:
    // Uniform type codes, equal to the GL type enumerants the driver reports.
    enum SB_TYPE
    {
        SB_INT = 0x1404,
        SB_FLOAT = 0x1406,
        SB_FLOAT_VEC2 = 0x8B50,
        SB_FLOAT_VEC3 = 0x8B51,
        SB_FLOAT_VEC4 = 0x8B52,
        SB_FLOAT_MAT3 = 0x8B5B,
        SB_FLOAT_MAT4 = 0x8B5C,
        SB_SAMPLER_2D = 0x8B5E,
        SB_SAMPLER_3D = 0x8B5F,
    };

    struct Uniform
    {
        int32_t location = -1;
        int32_t type = 0;
        int32_t count = 0;
    };

    struct DefineEntry
    {
        std::string name;
        std::string value;
    };

    static constexpr int kAttributeSlots = 9;
    static constexpr int kUniformSlots = 20;
    static const char* const kAttributeNames[kAttributeSlots];
    static const char* const kUniformNames[kUniformSlots];

    Shader();
    Shader(const Shader& other);
    Shader& operator=(const Shader& other);

    int LoadFromSource(const char* defines, const char* name, const char* vertexSource, const char* fragmentSource,
                       const char* geometrySource);
    int LoadFromFiles(const char* defines, const char* name, FileHandle vertexFile, FileHandle fragmentFile,
                      FileHandle geometryFile);
    int LoadCompute(const char* defines, const char* name, FileHandle computeFile);
    // The compute form of LoadFromSource.
    int LoadComputeFromSource(const char* defines, const char* name, const char* computeSource);

    uint32_t Compile(unsigned stageType, const char* defines, const char* source, bool quiet);
    int Link(uint32_t program);
    void QueryAttributes();
    void QueryUniforms();

    Uniform GetUniform(const char* name) const;
    uint32_t GetProgramID() const { return m_program; }
    // Whether the program exists and linked, so that it may be made current (needs GL).
    bool IsUsable() const;
    int GetUniformCount() const { return static_cast<int>(m_uniformIndex.size()); }
    void ResetUniformIterator();
    Uniform* NextUniform(const char** nameOut);
    const char* GetName() const { return m_name; }

    // The attribute slot i (0..8) and uniform slot i (0..19) in table order.
    Uniform& AttributeSlot(int i);
    Uniform& UniformSlot(int i);
    const Uniform& AttributeSlot(int i) const { return const_cast<Shader*>(this)->AttributeSlot(i); }
    const Uniform& UniformSlot(int i) const { return const_cast<Shader*>(this)->UniformSlot(i); }

    // Stage preprocessing, exposed for its own sake (pure text functions).
    // Parses "A; B = 1; C" into entries; false (and no entries) for a malformed list.
    static bool ParseDefines(const char* defines, std::vector<DefineEntry>& entries);
    // Length of the leading part of source through its "#version" line; 0 when there is none.
    static size_t VersionPrefixLength(const std::string& source);
    // The text handed to the compiler; *listingStart receives the listing number of its first
    // line, so that the body's lines are numbered as in the file.
    static std::string BuildStageText(const char* defines, const std::string& source, int* listingStart);
    // One "%3d:\t%s\n" line per line of text, starting at firstNumber.
    static std::string NumberedListing(const std::string& text, int firstNumber);

    // Reads the text of an included file by its resource path; false when it can not be read.
    using IncludeReader = std::function<bool(const std::string& name, std::string& text)>;
    // Include files nest at most this deep (a file that includes itself stops here).
    static constexpr int kMaxIncludeDepth = 8;
    // Replaces every line "#include "name"" (blanks allowed around '#' and before the name, a
    // comment after it) by the text of the resource file name, read through reader, between
    // "#line" directives that number its lines 1.. as source string k (the k-th include, in
    // order of appearance) and give the lines after it their numbers in the including text.
    // Included files may include others. Text without such lines is copied unchanged. False,
    // with the reason in error, for a file that can not be read, a malformed directive or
    // nesting deeper than kMaxIncludeDepth.
    static bool ExpandIncludes(const std::string& source, const IncludeReader& reader, std::string& out,
                               std::string& error);
    // The reader of the resources (SB::FileSystem, resource location).
    static bool ReadResourceText(const std::string& name, std::string& text);

    // Attribute slots, in slot order.
    Uniform a_pos, a_normal, a_color, a_tangent, a_binormal, a_alpha, a_uv, a_uv2, a_weight;
    // Standard uniform slots, in slot order.
    Uniform u_W, u_WV, u_P, u_WVP, u_VP, u_IWVP, u_eyePosition, u_time, u_color, u_rimlight, u_local2dTransform,
        u_textureTransform, u_texture, u_texture2, u_lightmap, u_cubemap, u_focus, u_uv0, u_uvt, u_rand;

private:
    uint32_t m_program;
    std::vector<Uniform> m_uniforms;
    std::map<std::string, int> m_uniformIndex;
    std::map<std::string, int>::iterator m_uniformCursor;
    const char* m_name;
};
} // namespace SB
