// Helpers of the FBX reader's tests: loading bytes or text, and the binary fixtures that
// fbx_fixtures.py writes once per test program.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "ofbx.h"

namespace FbxTest
{
struct SceneDeleter
{
    void operator()(ofbx::Scene* scene) const
    {
        if (scene)
            scene->destroy();
    }
};
using ScenePtr = std::unique_ptr<ofbx::Scene, SceneDeleter>;

inline ScenePtr Load(const std::vector<unsigned char>& bytes, ofbx::u64 flags = ofbx::LOAD_TRIANGULATE)
{
    return ScenePtr(ofbx::LoadScene(bytes.data(), int(bytes.size()), flags));
}

inline ScenePtr LoadText(const std::string& text, ofbx::u64 flags = ofbx::LOAD_TRIANGULATE)
{
    return Load(std::vector<unsigned char>(text.begin(), text.end()), flags);
}

inline std::string Text(const ofbx::ValueRange& range)
{
    return range.begin ? std::string(reinterpret_cast<const char*>(range.begin), size_t(range.end - range.begin))
                       : std::string();
}

// The top-level element named name, or null.
inline const ofbx::Element* TopLevel(const ofbx::Scene& scene, const char* name)
{
    return ofbx::Object::findChild(*scene.rootElement(), name);
}

// The binary fixtures of fbx_fixtures.py, written once per test program.
class Fixtures
{
public:
    static const TestUtil::TempDir& Dir()
    {
        static Fixtures fixtures;
        EXPECT_TRUE(fixtures.m_made) << "fbx_fixtures.py failed";
        return fixtures.m_dir;
    }
    static std::vector<unsigned char> Bytes(const std::string& name) { return TestUtil::ReadBytes(Dir() / name); }

private:
    Fixtures()
    {
        const std::string script = TestUtil::SourceDir() + "/tests/libs/openfbx/fbx_fixtures.py";
        m_made = TestUtil::RunCommand(std::string(LUMETRA_PYTHON) + " " + TestUtil::ShellQuote(script) + " " +
                                      TestUtil::ShellQuote(m_dir.Str()) + " 2>&1") == 0;
    }
    TestUtil::TempDir m_dir;
    bool m_made = false;
};
} // namespace FbxTest
