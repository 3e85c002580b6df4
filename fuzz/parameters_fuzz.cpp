// Texts through ParameterReader: every typed read of the same text.
#include <string>

#include "fuzzsupport.h"
#include "sbframework/sbparameterreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built with an explicit size, so zero bytes inside the input stay part of the text.
    const SB::ParameterReader reader(std::string(reinterpret_cast<const char*>(data), size));
    int i = 0;
    float f = 0.0f;
    bool b = false;
    std::string s;
    glm::vec2 v2;
    glm::vec3 v3;
    glm::vec4 v4;
    glm::quat q;
    glm::mat3 m3;
    glm::mat4 m4;
    float plain3[9], plain4[16];
    // Results are ignored: a text of three numbers reaches ReadVec3, but also ReadMat4 with
    // sixteen to fill.
    reader.ReadInt(i);
    reader.ReadFloat(f);
    reader.ReadBool(b);
    reader.ReadString(s);
    reader.ReadVec2(v2);
    reader.ReadVec3(v3);
    reader.ReadVec4(v4);
    reader.ReadQuat(q);
    reader.ReadMat3(m3);
    reader.ReadMat4(m4);
    // The plain arrays select the overloads for raw floats, 9 and 16 long.
    reader.ReadMat3(plain3);
    reader.ReadMat4(plain4);
    reader.GetComponentCount();
    SB::ParameterReader::ToString(m4);
    SB::ParameterReader::ToString(f);
    return 0;
}
