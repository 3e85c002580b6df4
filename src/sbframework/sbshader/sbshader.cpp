/*
 * Turns GLSL text into linked GL programs and records where their attributes and uniforms live.
 * Each stage passes through Compile, which expands include directives, puts the define lines after
 * the version line and adds #line directives so that driver messages still point at the source
 * files. Link then stores the program in m_program, which the query methods read, so they run only
 * after a successful link. Looking up or iterating uniforms afterwards uses the recorded tables
 * without asking GL again. UseProgram shares one global record of the bound program among all
 * shaders.
 */
#include "sbframework/sbshader/sbshader.h"

#include "logging.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbreport.h"

#include <cstdio>

// No program has this value yet, so the first UseProgram reaches GL even when it asks for program
// 0.
uint32_t SB::g_currentProgram = 0xFFFFFFFFu;

// Skips the GL call when the program is already bound. This holds only while programs are bound
// through here: a direct glUseProgram leaves the record stale, and a later call could then be
// skipped wrongly.
void SB::UseProgram(uint32_t program)
{
    if (program != g_currentProgram)
    {
        glUseProgram(program);
        g_currentProgram = program;
    }
}

// The order must match the pointer list in AttributeSlot, because QueryAttributes pairs name i
// with slot i.
const char* const SB::Shader::kAttributeNames[kAttributeSlots] = {
    "a_pos", "a_normal", "a_color", "a_tangent", "a_binormal", "a_alpha", "a_uv", "a_uv2", "a_weight"};

// Same pairing as the attribute names: entry i belongs to entry i of the list in UniformSlot, so a
// new uniform goes at the same position in both.
const char* const SB::Shader::kUniformNames[kUniformSlots] = {
    "u_W",     "u_WV",     "u_P",         "u_WVP",       "u_VP",           "u_IWVP",         "u_eyePosition",
    "u_time",  "u_color",  "u_rimlight",  "u_local2dTransform", "u_textureTransform", "u_texture", "u_texture2",
    "u_lightmap", "u_cubemap", "u_focus", "u_uv0", "u_uvt", "u_rand"};

namespace
{
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// The underscore counts as a letter, so it may start a define name.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char c) { return IsLetter(c) || IsDigit(c); }

// Desktop GLSL before 3.30 gives the line after "#line N" the number N + 1; 3.30 and later,
// and GLSL ES, give it N. Without a version line the text is GLSL 1.10.
bool LineDirectiveCountsNextLine(const std::string& prefix)
{
    // The last match is taken because a comment ahead of the directive may contain the same word.
    size_t at = prefix.rfind("version");
    if (at == std::string::npos)
        return true;
    size_t i = at + 7;
    while (i < prefix.size() && IsBlank(prefix[i]))
        ++i;
    int version = 0;
    while (i < prefix.size() && IsDigit(prefix[i]))
        version = version * 10 + (prefix[i++] - '0');
    while (i < prefix.size() && IsBlank(prefix[i]))
        ++i;
    // "#version 300 es" is ES by its suffix, while version 100 is ES by its number alone. So 120
    // gives true, and 330, "300 es" and 100 give false.
    bool es = version == 100 || prefix.compare(i, 2, "es") == 0;
    return version < 330 && !es;
}

int CountLineBreaks(const std::string& text, size_t end)
{
    int n = 0;
    for (size_t i = 0; i < end && i < text.size(); ++i)
        n += text[i] == '\n';
    return n;
}

// Whether the line [begin, end) of s is an include directive; malformed is set for one that
// does not name its file in double quotes or has more than a comment after the name.
bool IncludeDirective(const std::string& s, size_t begin, size_t end, std::string& name, bool& malformed)
{
    size_t i = begin;
    while (i < end && IsBlank(s[i]))
        ++i;
    if (i >= end || s[i] != '#')
        return false;
    ++i;
    while (i < end && IsBlank(s[i]))
        ++i;
    // The word must end after "include", so a longer word such as "includes" is not taken for the
    // directive and its line is copied as ordinary text.
    if (end - i < 7 || s.compare(i, 7, "include") != 0 || (i + 7 < end && IsWordChar(s[i + 7])))
        return false;
    i += 7;
    while (i < end && IsBlank(s[i]))
        ++i;
    // From here the line is an include directive, and it counts as malformed until a complete file
    // name has been read and the rest of the line checked.
    malformed = true;
    if (i >= end || s[i] != '"')
        return true;
    // The search can run past this line, so a closing quote at or beyond end is rejected, as is an
    // empty name.
    const size_t close = s.find('"', i + 1);
    if (close == std::string::npos || close >= end || close == i + 1)
        return true;
    name = s.substr(i + 1, close - i - 1);
    i = close + 1;
    while (i < end && (IsBlank(s[i]) || s[i] == '\r'))
        ++i;
    // After blanks and the carriage return of a CRLF line, only the end of the line or a //
    // comment is accepted.
    malformed = i < end && s.compare(i, 2, "//") != 0;
    return true;
}

// One instance serves the whole recursion, so nested files append to the same output and draw from
// the same counter. The references must outlive the ExpandIncludes call that fills them.
struct IncludeState
{
    const SB::Shader::IncludeReader& reader;
    // Desktop GLSL before 3.30 numbers the line after "#line N" as N + 1.
    bool countsNext;
    // Number for the next included text; the top text is 0. A file included twice gets two
    // numbers, one for each place it is inserted.
    int nextSource;
    std::string& out;
    std::string& error;
};

// Copies source to the output line by line and replaces each include directive with the expanded
// text of its file. On failure it returns false with state.error set, and every outer level passes
// that up at once; the partial output is cleared by ExpandIncludes.
bool ExpandText(const std::string& source, int sourceNumber, int depth, IncludeState& state)
{
    size_t begin = 0;
    int line = 1;
    while (begin < source.size())
    {
        const size_t end = source.find('\n', begin);
        const size_t stop = end == std::string::npos ? source.size() : end;
        std::string name;
        bool malformed = false;
        if (IncludeDirective(source, begin, stop, name, malformed))
        {
            const std::string where = "source " + std::to_string(sourceNumber) + " line " + std::to_string(line);
            if (malformed)
            {
                state.error = where + ": an include directive names one file in double quotes";
                return false;
            }
            // Checked before the file is read. This is also what stops a file that includes
            // itself, directly or through others.
            if (depth >= SB::Shader::kMaxIncludeDepth)
            {
                state.error = where + ": includes nest deeper than " + std::to_string(SB::Shader::kMaxIncludeDepth) +
                              " files at " + name;
                return false;
            }
            std::string text;
            if (!state.reader || !state.reader(name, text))
            {
                state.error = where + ": Missing file: " + name;
                return false;
            }
            const int number = state.nextSource++;
            state.out += "#line " + std::to_string(state.countsNext ? 0 : 1) + " " + std::to_string(number) + "\n";
            if (!ExpandText(text, number, depth + 1, state))
                return false;
            // An included text may end without a line break, and the directive that follows has to
            // start on its own line.
            if (state.out.empty() || state.out.back() != '\n')
                state.out += '\n';
            state.out += "#line " + std::to_string(state.countsNext ? line : line + 1) + " " +
                         std::to_string(sourceNumber) + "\n";
        }
        else
        {
            state.out.append(source, begin, stop - begin);
            // A last line without a break is copied without one, so lines outside the directives
            // keep their exact bytes.
            if (end != std::string::npos)
                state.out += '\n';
        }
        if (end == std::string::npos)
            break;
        begin = end + 1;
        ++line;
    }
    return true;
}
} // namespace

// The all-ones program value stands for nothing loaded, which IsUsable tests for. With the cursor
// at the end, NextUniform returns null until ResetUniformIterator is called.
SB::Shader::Shader() : m_program(0xFFFFFFFFu), m_uniformCursor(m_uniformIndex.end()), m_name(nullptr)
{
    for (int i = 0; i < kAttributeSlots; ++i)
        AttributeSlot(i) = Uniform{};
    for (int i = 0; i < kUniformSlots; ++i)
        UniformSlot(i) = Uniform{};
}

// The copy carries the same GL program name as the original; no second program is created.
SB::Shader::Shader(const Shader& other) : m_uniformCursor(m_uniformIndex.end()) { *this = other; }

SB::Shader& SB::Shader::operator=(const Shader& other)
{
    // Without this check a self-assignment would move the cursor to the end and cut short an
    // iteration in progress.
    if (this == &other)
        return *this;
    for (int i = 0; i < kAttributeSlots; ++i)
        AttributeSlot(i) = other.AttributeSlot(i);
    for (int i = 0; i < kUniformSlots; ++i)
        UniformSlot(i) = other.UniformSlot(i);
    m_program = other.m_program;
    m_uniforms = other.m_uniforms;
    m_uniformIndex = other.m_uniformIndex;
    // A cursor can only walk its own map; the copy starts at the end.
    m_uniformCursor = m_uniformIndex.end();
    // Only the pointer is copied. The text belongs to whoever passed it to the load call and must
    // live as long as m_name is read.
    m_name = other.m_name;
    return *this;
}

// Gives indexed access to the named members so that loops can reset, copy and fill them. The index
// is not checked and must lie in 0 to kAttributeSlots - 1.
SB::Shader::Uniform& SB::Shader::AttributeSlot(int i)
{
    Uniform* slots[kAttributeSlots] = {&a_pos, &a_normal, &a_color, &a_tangent, &a_binormal,
                                       &a_alpha, &a_uv, &a_uv2, &a_weight};
    return *slots[i];
}

SB::Shader::Uniform& SB::Shader::UniformSlot(int i)
{
    Uniform* slots[kUniformSlots] = {&u_W,       &u_WV,        &u_P,      &u_WVP,     &u_VP,
                                     &u_IWVP,    &u_eyePosition, &u_time, &u_color,   &u_rimlight,
                                     &u_local2dTransform, &u_textureTransform, &u_texture, &u_texture2,
                                     &u_lightmap, &u_cubemap,  &u_focus,  &u_uv0,     &u_uvt, &u_rand};
    return *slots[i];
}

// Reads a list such as "FOG; LIGHTS=4" into FOG without a value and LIGHTS with the value 4. Null
// or blank input succeeds with no entries. An entry that does not start with a letter, including
// the empty one in "A;;B", fails the whole list.
bool SB::Shader::ParseDefines(const char* defines, std::vector<DefineEntry>& entries)
{
    entries.clear();
    if (!defines)
        return true;
    const char* p = defines;
    while (IsBlank(*p))
        ++p;
    if (!*p)
        return true;
    // Entries are collected here first, so a malformed one later in the list leaves the caller
    // with none instead of the first few.
    std::vector<DefineEntry> parsed;
    for (;;)
    {
        while (IsBlank(*p))
            ++p;
        if (!IsLetter(*p))
            return false; // malformed: no define lines at all
        DefineEntry entry;
        while (IsLetter(*p))
            entry.name += *p++;
        while (IsBlank(*p))
            ++p;
        if (*p == '=')
        {
            ++p;
            while (IsBlank(*p))
                ++p;
            // A value is one run of letters, digits and underscores, and it may be empty, in which
            // case the define is written without a value.
            while (IsWordChar(*p))
                entry.value += *p++;
        }
        parsed.push_back(std::move(entry));
        while (IsBlank(*p))
            ++p;
        if (*p != ';')
            break; // any other character ends the list
        ++p;
        while (IsBlank(*p))
            ++p;
        if (!*p)
            break; // a ';' at the very end
    }
    entries = std::move(parsed);
    return true;
}

// Counts the characters up to and including the version line, or returns 0 when something other
// than blanks and comments comes first. GLSL wants the version directive ahead of other code, so
// this is the earliest place for define lines. For "#version 330 core" plus a line break the
// result is 18.
size_t SB::Shader::VersionPrefixLength(const std::string& source)
{
    const size_t n = source.size();
    size_t i = 0;
    // Reads past the end give a zero character, which matches none of the tests below, so the
    // look-ahead needs no bounds checks.
    auto at = [&](size_t k) { return k < n ? source[k] : '\0'; };
    for (;;)
    {
        char c = at(i);
        if (IsBlank(c))
            ++i;
        else if (c == '\n')
            ++i;
        else if (c == '\r' && at(i + 1) == '\n')
            i += 2;
        else if (c == '/' && at(i + 1) == '/')
        {
            while (i < n && source[i] != '\n')
                ++i;
        }
        else if (c == '/' && at(i + 1) == '*')
        {
            size_t end = source.find("*/", i + 2);
            // A comment that is never closed takes up the rest of the text, so no version
            // directive is found.
            i = end == std::string::npos ? n : end + 2;
        }
        else
            break;
    }
    if (at(i) != '#')
        return 0;
    ++i;
    while (IsBlank(at(i)))
        ++i;
    if (source.compare(i, 7, "version") != 0)
        return 0;
    i += 7;
    if (!IsBlank(at(i)))
        return 0;
    while (IsBlank(at(i)))
        ++i;
    if (!IsDigit(at(i)))
        return 0;
    while (IsDigit(at(i)))
        ++i;
    while (IsBlank(at(i)))
        ++i;
    // Steps over the optional profile word, such as core or es.
    while (IsWordChar(at(i)))
        ++i;
    if (at(i) == '\r')
        ++i;
    if (at(i) == '\n')
        ++i;
    return i;
}

std::string SB::Shader::BuildStageText(const char* defines, const std::string& source, int* listingStart)
{
    std::vector<DefineEntry> entries;
    // The result can be ignored because a malformed list leaves entries empty, and the stage is
    // then built as if no defines were given.
    ParseDefines(defines, entries);
    size_t prefixLength = VersionPrefixLength(source);
    std::string text = source.substr(0, prefixLength);
    // Nothing is inserted, so the text equals the source and needs no #line directive.
    if (entries.empty())
    {
        text.append(source, prefixLength, std::string::npos);
        if (listingStart)
            *listingStart = 1;
        return text;
    }
    // A version line that runs on into a comment has no line break of its own; the define
    // lines must not be glued onto it.
    int extraBreak = 0;
    if (!text.empty() && text.back() != '\n')
    {
        text += '\n';
        extraBreak = 1;
    }
    for (const DefineEntry& e : entries)
    {
        text += "#define " + e.name;
        if (!e.value.empty())
            text += " " + e.value;
        text += '\n';
    }
    // The body's first line keeps its line number from the file, both in the driver's
    // messages and in our listing.
    int bodyFirstLine = 1 + CountLineBreaks(source, prefixLength);
    int lineDirective = bodyFirstLine - (LineDirectiveCountsNextLine(text) ? 1 : 0);
    text += "#line " + std::to_string(lineDirective) + "\n";
    text.append(source, prefixLength, std::string::npos);
    // The listing numbers the stage text so that the body's first line gets bodyFirstLine.
    if (listingStart)
        *listingStart = -static_cast<int>(entries.size()) - extraBreak;
    return text;
}

// Numbers each line for the console, and firstNumber may be negative. As the last line keeps its
// own break, "a" and "b" on two terminated lines give "  1:" and "  2:" entries followed by an
// empty line.
std::string SB::Shader::NumberedListing(const std::string& text, int firstNumber)
{
    std::string out;
    char number[32];
    size_t start = 0;
    int lineNumber = firstNumber;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        std::string line;
        if (end == std::string::npos)
        {
            line = text.substr(start);
            end = text.size();
        }
        else if (end + 1 == text.size())
            line = text.substr(start); // the last line keeps its line break
        else
            line = text.substr(start, end - start);
        std::snprintf(number, sizeof number, "%3d:\t", lineNumber++);
        out += number;
        out += line;
        out += '\n';
        start = end + 1;
    }
    return out;
}

// Expands source into out. On failure out is empty and error names the source number and line. out
// must not be the same string as source, because it is cleared before source is read.
bool SB::Shader::ExpandIncludes(const std::string& source, const IncludeReader& reader, std::string& out,
                                std::string& error)
{
    out.clear();
    error.clear();
    // Text without the word cannot hold a directive, so it is copied as it is and gains no #line
    // directives.
    if (source.find("include") == std::string::npos)
    {
        out = source;
        return true;
    }
    // The version line of the top text decides the #line rule for every included file, since they
    // all end up in one stage.
    IncludeState state{reader, LineDirectiveCountsNextLine(source.substr(0, VersionPrefixLength(source))), 1, out,
                       error};
    if (ExpandText(source, 0, 0, state))
        return true;
    out.clear();
    return false;
}

// The include reader that Compile uses. Names are looked up as written under the resources
// location, not relative to the file that includes them.
bool SB::Shader::ReadResourceText(const std::string& name, std::string& text)
{
    const FileHandle file = FileSystem::OpenFile(name, IFile::FILE_READ, Location::Resources);
    if (!file.Valid())
        return false;
    text = file.ReadAllText();
    return true;
}

uint32_t SB::Shader::Compile(unsigned stageType, const char* defines, const char* source, bool quiet)
{
    if (m_uniforms.capacity() < 20)
        m_uniforms.reserve(20);
    std::string body, includeError;
    // A failed include ends the compile before a GL shader object exists, so there is nothing to
    // delete.
    if (!ExpandIncludes(source ? source : "", ReadResourceText, body, includeError))
    {
        SB_ERROR_REPORT("sbframework/sbshader/sbshader", __LINE__, "Shader %s: %s", m_name ? m_name : "",
                        includeError.c_str());
        return 0;
    }
    GLuint shader = glCreateShader(stageType);
    int listingStart = 1;
    std::string text = BuildStageText(defines, body, &listingStart);
    const char* sources[1] = {text.c_str()};
    glShaderSource(shader, 1, sources, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE, logLength = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);

    GLuint result = shader;
    if (status == GL_FALSE)
        std::fputs("\n  <----------------- ERROR ! ----------------->\n", stdout);
    // The length GL reports counts the terminating zero, so 1 means an empty log.
    if (logLength > 1)
    {
        // quiet drops only the warnings of a stage that compiled; the log of a failed stage is
        // still printed.
        if (quiet && status != GL_FALSE)
            return shader;
        if (status != GL_FALSE)
            std::fputs("\n  <--- Warning ! --->\n", stdout);
        std::fputs(NumberedListing(text, listingStart).c_str(), stdout);
        std::string log(static_cast<size_t>(logLength), '\0');
        glGetShaderInfoLog(shader, logLength, nullptr, log.data());
        // Cuts the buffer at the first zero character, which removes the terminator and any unused
        // tail.
        log.resize(std::strlen(log.c_str()));
        std::fputs("Compilation log:\n", stdout);
        std::fputs(log.c_str(), stdout);
        std::fputs("\n", stdout);
        if (status == GL_FALSE)
        {
            glDeleteShader(shader);
            result = 0;
        }
    }
    if (status == GL_FALSE)
        std::fputs("\n  <------------------------------------------->\n", stdout);
    std::fflush(stdout);
    return result;
}

// Returns 0 on success and 1 on failure, like the load methods and unlike GL's own status values.
int SB::Shader::Link(uint32_t program)
{
    glLinkProgram(program);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == GL_FALSE)
    {
        GLint logLength = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
        if (logLength > 1)
        {
            std::string log(static_cast<size_t>(logLength), '\0');
            glGetProgramInfoLog(program, logLength, nullptr, log.data());
            log.resize(std::strlen(log.c_str()));
            Print(PRINT_WARNING, "Error linking program:\n%s", log.c_str());
            SB::ReportLocation("sbframework/sbshader/sbshader", 63);
        }
    }
    // Stored whatever the link result, as the query methods and IsUsable work on m_program rather
    // than on an argument.
    m_program = program;
    return status == GL_FALSE ? 1 : 0;
}

// Builds a program from stage texts and returns 0 on success or 1 on failure. A null
// geometrySource means the program has no geometry stage; an empty string would still be compiled
// as one.
int SB::Shader::LoadFromSource(const char* defines, const char* name, const char* vertexSource,
                               const char* fragmentSource, const char* geometrySource)
{
    m_name = name;
    GLuint vertex = Compile(GL_VERTEX_SHADER, defines, vertexSource, false);
    GLuint geometry = geometrySource ? Compile(GL_GEOMETRY_SHADER, defines, geometrySource, false) : 0;
    GLuint fragment = Compile(GL_FRAGMENT_SHADER, defines, fragmentSource, false);
    GLuint program = glCreateProgram();
    // A failed stage is 0, which GL refuses to attach (skipping the call keeps the refusal out
    // of the GL error state). A compatibility context would link the rest with fixed-function
    // stages in the gap, so a failed stage fails the load even when the link succeeds.
    if (vertex)
        glAttachShader(program, vertex);
    if (geometry)
        glAttachShader(program, geometry);
    if (fragment)
        glAttachShader(program, fragment);
    // A zero geometry name counts as a failure only when a geometry source was given.
    bool stagesCompiled = vertex && fragment && (geometry || !geometrySource);
    // Link stands first in the condition so that it runs, and sets m_program, even when a stage
    // has failed.
    if (Link(program) == 1 || !stagesCompiled)
        return 1;
    QueryAttributes();
    QueryUniforms();
    return 0;
}

namespace
{
// A stage file that names a path but cannot be read is reported; an empty handle is not.
bool Readable(const SB::FileHandle& file)
{
    if (file.Valid())
        return true;
    if (!file.GetPath().empty())
        SB_ERROR_REPORT("sbframework/sbshader/sbshader", __LINE__, "Missing file: %s", file.GetPath().string().c_str());
    return false;
}
} // namespace

int SB::Shader::LoadFromFiles(const char* defines, const char* name, FileHandle vertexFile, FileHandle fragmentFile,
                              FileHandle geometryFile)
{
    m_name = name;
    // All stages are checked before the decision below, so one attempt reports every missing file.
    bool vertexOk = Readable(vertexFile);
    bool fragmentOk = Readable(fragmentFile);
    // An empty path means no geometry stage was asked for; a path that cannot be read fails the
    // load.
    bool geometryOk = geometryFile.GetPath().empty() || Readable(geometryFile);
    // A missing stage file yields no program at all; the slots stay empty.
    if (!vertexOk || !fragmentOk || !geometryOk)
        return 1;
    std::string vertex = vertexFile.ReadAllText();
    std::string fragment = fragmentFile.ReadAllText();
    std::string geometry = geometryFile.Valid() ? geometryFile.ReadAllText() : std::string();
    // Passes null rather than an empty text when there is no geometry file, because LoadFromSource
    // decides by the pointer.
    return LoadFromSource(defines, name, vertex.c_str(), fragment.c_str(),
                          geometryFile.Valid() ? geometry.c_str() : nullptr);
}

int SB::Shader::LoadCompute(const char* defines, const char* name, FileHandle computeFile)
{
    m_name = name;
    if (!Readable(computeFile))
        return 1;
    std::string compute = computeFile.ReadAllText();
    return LoadComputeFromSource(defines, name, compute.c_str());
}

// A compute program has no vertex inputs, so only the uniforms are queried and the attribute slots
// keep their earlier contents.
int SB::Shader::LoadComputeFromSource(const char* defines, const char* name, const char* computeSource)
{
    m_name = name;
    GLuint compute = Compile(GL_COMPUTE_SHADER, defines, computeSource, false);
    GLuint program = glCreateProgram();
    if (compute)
        glAttachShader(program, compute);
    if (Link(program) == 1 || !compute)
        return 1;
    QueryUniforms();
    return 0;
}

// GL answers -1 for a name the linked program does not use, so a slot at -1 marks an absent
// attribute.
void SB::Shader::QueryAttributes()
{
    for (int i = 0; i < kAttributeSlots; ++i)
        AttributeSlot(i).location = glGetAttribLocation(m_program, kAttributeNames[i]);
}

// Rebuilds the uniform table from the linked program and then fills the named slots from it.
// Records and name pointers handed out earlier by NextUniform stop being valid here.
void SB::Shader::QueryUniforms()
{
    GLint n = 0;
    glGetProgramiv(m_program, GL_ACTIVE_UNIFORMS, &n);
    m_uniforms.clear();
    m_uniformIndex.clear();
    // Clearing the map invalidates a cursor that stood on one of its entries, so it is moved to
    // the end.
    m_uniformCursor = m_uniformIndex.end();
    for (GLint i = 0; i < n; ++i)
    {
        char name[100];
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(m_program, static_cast<GLuint>(i), 99, &length, &size, &type, name);
        // The length is clamped to 0 to 99, which keeps the terminator inside the 100-byte buffer.
        name[length < 0 ? 0 : (length > 99 ? 99 : length)] = 0;
        Uniform record;
        // The index of an active uniform is not its location, so the location is looked up by
        // name.
        record.location = glGetUniformLocation(m_program, name);
        record.type = static_cast<int32_t>(type);
        record.count = size;
        m_uniforms.push_back(record);
        // The map stores a position, not a pointer, so it stays right when the vector grows or the
        // shader is copied.
        m_uniformIndex[name] = static_cast<int>(m_uniforms.size()) - 1;
    }
    // Each slot receives a copy of its record; a uniform the program lacks gets location -1.
    for (int i = 0; i < kUniformSlots; ++i)
        UniformSlot(i) = GetUniform(kUniformNames[i]);
}

bool SB::Shader::IsUsable() const
{
    // The order matters: glIsProgram may be called only once the GL functions are loaded, so that
    // test comes before it.
    if (m_program == 0xFFFFFFFFu || m_program == 0 || !SB::GLFunctionsLoaded() || !glIsProgram(m_program))
        return false;
    GLint linked = GL_FALSE;
    glGetProgramiv(m_program, GL_LINK_STATUS, &linked);
    return linked == GL_TRUE;
}

// Returns a copy of the record. An unknown name gives location -1, which glUniform calls ignore; a
// null name is looked up as the empty string.
SB::Shader::Uniform SB::Shader::GetUniform(const char* name) const
{
    auto it = m_uniformIndex.find(name ? name : "");
    if (it == m_uniformIndex.end())
        return Uniform{-1, 0, 0};
    return m_uniforms[static_cast<size_t>(it->second)];
}

// Call this before each pass with NextUniform, and start again after a load, which leaves the
// cursor at the end.
void SB::Shader::ResetUniformIterator() { m_uniformCursor = m_uniformIndex.begin(); }

// Returns records in the order of the name map, then null. The name points into the map's key and
// the record into m_uniforms; changing the record does not alter the copy held in a named slot.
SB::Shader::Uniform* SB::Shader::NextUniform(const char** nameOut)
{
    if (m_uniformCursor == m_uniformIndex.end())
        return nullptr;
    if (nameOut)
        *nameOut = m_uniformCursor->first.c_str();
    Uniform* record = &m_uniforms[static_cast<size_t>(m_uniformCursor->second)];
    ++m_uniformCursor;
    return record;
}
