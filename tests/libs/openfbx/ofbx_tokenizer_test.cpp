// The FBX tokenizers (binary field widths, versions, null records; the ASCII grammar) and what
// the scene reads itself: connections, takes and global settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libs/openfbx/fbxtestutil.h"

using FbxTest::Fixtures;
using FbxTest::Load;
using FbxTest::LoadText;
using FbxTest::Text;

namespace
{
std::vector<std::string> Names(const ofbx::Element* first)
{
    std::vector<std::string> names;
    for (const ofbx::Element* e = first; e; e = e->nextSibling())
        names.push_back(Text(e->name()));
    return names;
}

int CountElements(const ofbx::Element* first)
{
    int count = 0;
    for (const ofbx::Element* e = first; e; e = e->nextSibling())
        count += 1 + CountElements(e->firstChild());
    return count;
}

const ofbx::Property* PropertyOf(const ofbx::Scene& scene, const char* element, int index)
{
    const ofbx::Element* e = FbxTest::TopLevel(scene, element);
    const ofbx::Property* p = e ? e->firstProperty() : nullptr;
    for (int i = 0; i < index && p; ++i)
        p = p->nextProperty();
    return p;
}
} // namespace

// 7400 files have 4-byte record fields and 13-byte closing records, 7500 files 8-byte fields and
// 25 bytes: both give the same tree, and a 7500 file that claims 7400 (or the reverse) fails.
TEST(FbxTokenizer, BinaryFieldWidthsFollowTheVersion)
{
    const std::vector<std::string> top = {"FBXHeaderExtension", "GlobalSettings", "Objects", "Connections", "Takes"};
    int elements = -1;
    for (const char* name : {"scene_7400_deflate.fbx", "scene_7500.fbx", "scene_7500_deflate.fbx"})
    {
        FbxTest::ScenePtr scene = Load(Fixtures::Bytes(name));
        ASSERT_TRUE(scene) << name << ": " << ofbx::getError();
        EXPECT_EQ(Names(scene->rootElement()->firstChild()), top) << name;
        const int count = CountElements(scene->rootElement()->firstChild());
        if (elements >= 0)
        {
            EXPECT_EQ(count, elements) << name;
        }
        elements = count;
    }
    EXPECT_EQ(elements, 93); // the nodes fbx_fixtures.py wrote

    for (const auto& [name, version] : {std::pair<const char*, ofbx::u32>{"scene_7500.fbx", 7400},
                                        std::pair<const char*, ofbx::u32>{"scene_7400_deflate.fbx", 7500}})
    {
        std::vector<unsigned char> bytes = Fixtures::Bytes(name);
        std::memcpy(&bytes[23], &version, 4);
        EXPECT_FALSE(Load(bytes)) << name;
    }
}

TEST(FbxTokenizer, VersionsBelow6200AreRefused)
{
    EXPECT_FALSE(Load(Fixtures::Bytes("version_6100.fbx")));
    EXPECT_STREQ(ofbx::getError(), "Unsupported FBX file format version. Minimum supported version is 6.2");
    FbxTest::ScenePtr scene = Load(Fixtures::Bytes("version_6200.fbx"));
    ASSERT_TRUE(scene) << ofbx::getError();
    ASSERT_NE(scene->root(), nullptr);
    EXPECT_EQ(scene->allObjectCount(), 1);
    EXPECT_EQ(scene->allObjects()[0]->type(), ofbx::Object::NULL_NODE);

    // A top-level list without its null record runs past the end.
    EXPECT_FALSE(Load(Fixtures::Bytes("no_null_record.fbx")));
    EXPECT_STREQ(ofbx::getError(), "Reading past the end");
}

// Binary leaf records end at their end offset with no closing record; records with children
// have one. Property types and their values as stored.
TEST(FbxTokenizer, BinaryPropertiesKeepTheirBytes)
{
    FbxTest::ScenePtr scene = Load(Fixtures::Bytes("scene_7500.fbx"));
    ASSERT_TRUE(scene);
    const ofbx::Element* objects = FbxTest::TopLevel(*scene, "Objects");
    ASSERT_NE(objects, nullptr);
    const ofbx::Element* geometry = objects->firstChild();
    ASSERT_EQ(Text(geometry->name()), "Geometry");
    const ofbx::Property* id = geometry->firstProperty();
    EXPECT_EQ(id->typeCode(), 'L');
    EXPECT_EQ(id->rawValue().asU64(), 100u);
    EXPECT_EQ(Text(id->nextProperty()->rawValue()), std::string("Shape\0\1Geometry", 15));
    EXPECT_EQ(Text(id->nextProperty()->nextProperty()->rawValue()), "Mesh");
    const ofbx::Element* vertices = ofbx::Object::findChild(*geometry, "Vertices");
    ASSERT_NE(vertices, nullptr);
    EXPECT_EQ(vertices->firstProperty()->typeCode(), 'd');
    EXPECT_EQ(vertices->firstProperty()->arrayCount(), 27);
    EXPECT_EQ(vertices->firstChild(), nullptr);
    const ofbx::Element* video = ofbx::Object::findChild(*objects, "Video");
    const ofbx::Property* content = ofbx::Object::findChild(*video, "Content")->firstProperty();
    EXPECT_EQ(content->typeCode(), 'R');
    EXPECT_EQ(Text(content->rawValue()), std::string("\x0f\0\0\0\x89PNG fake image", 19));
}

// A property type the reader does not know: the message names the code and its offset.
TEST(FbxTokenizer, BinaryPropertyOfUnknownType)
{
    // The magic and version 7400, then record "A" (end offset 42, one property of 1 byte) whose
    // property has the type code 'c' at byte 41.
    std::string bytes("Kaydara FBX Binary  \0\x1a\0", 23);
    const ofbx::u32 fields[] = {7400, 42, 1, 1};
    for (const ofbx::u32 field : fields)
        bytes.append(reinterpret_cast<const char*>(&field), 4);
    bytes += "\x01"
             "Ac";
    EXPECT_FALSE(LoadText(bytes));
    EXPECT_STREQ(ofbx::getError(), "Unknown property type ('c' at byte 41)");
}

TEST(FbxTokenizer, FormatChoice)
{
    // Shorter than the magic, or one byte off: read as ASCII.
    FbxTest::ScenePtr scene = LoadText("Ab: 1\n");
    ASSERT_TRUE(scene) << ofbx::getError();
    EXPECT_EQ(Names(scene->rootElement()->firstChild()), std::vector<std::string>{"Ab"});
    std::string near = "Kaydara FBX Binarz  ";
    near += std::string("\0\x1a\0\xe8\x1c\0\0", 7);
    EXPECT_FALSE(LoadText(near));
    EXPECT_STREQ(ofbx::getError(),
                 "Unexpected character (line 1: a space after the name \"Kaydara\", where ':' "
                 "should follow)");
    // The magic and too few bytes for the version.
    EXPECT_FALSE(LoadText("Kaydara FBX Binary  \0"));
    EXPECT_STREQ(ofbx::getError(), "Reading past the end");
}

TEST(FbxTokenizer, AsciiNumbersStringsAndArrays)
{
    FbxTest::ScenePtr scene = LoadText("; FBX 7.5.0 project file\n"
                                       "A: 1.5e-3, -42, \"text, with comma\", T, Y\n"
                                       "B: *3 {\n\ta: 1,2,3\n}\n"
                                       "C: *2 {\n\ta: 1.5,2\n}\n"
                                       "D: *2 {\n\ta: 4,5,\n}\n"
                                       "E: 7 {\n\t; a comment\n\tF: \"x\"\n}\n");
    ASSERT_TRUE(scene) << ofbx::getError();
    EXPECT_EQ(Names(scene->rootElement()->firstChild()), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    const ofbx::Property* p = PropertyOf(*scene, "A", 0);
    EXPECT_EQ(p->typeCode(), 'D');
    EXPECT_EQ(Text(p->rawValue()), "1.5e-3");
    EXPECT_DOUBLE_EQ(p->rawValue().asDouble(), 0.0015);
    EXPECT_FALSE(p->rawValue().is_binary);
    p = p->nextProperty();
    EXPECT_EQ(p->typeCode(), 'L');
    EXPECT_EQ(p->rawValue().asI64(), -42);
    p = p->nextProperty();
    EXPECT_EQ(p->typeCode(), 'S');
    EXPECT_EQ(Text(p->rawValue()), "text, with comma");
    EXPECT_EQ(p->nextProperty()->typeCode(), 'T');
    EXPECT_EQ(p->nextProperty()->nextProperty()->typeCode(), 'Y');

    const struct
    {
        const char* element;
        char type;
        int count;
    } arrays[] = {{"B", 'l', 3}, {"C", 'd', 2}, {"D", 'l', 2}};
    for (const auto& a : arrays)
    {
        const ofbx::Property* array = PropertyOf(*scene, a.element, 0);
        ASSERT_NE(array, nullptr) << a.element;
        EXPECT_EQ(array->typeCode(), a.type) << a.element;
        EXPECT_EQ(array->arrayCount(), a.count) << a.element;
    }
    const ofbx::Element* e = FbxTest::TopLevel(*scene, "E");
    EXPECT_EQ(e->firstProperty()->rawValue().asInt(), 7);
    EXPECT_EQ(Names(e->firstChild()), std::vector<std::string>{"F"});
}

// A text array's declared count ("*N") is not what the reader trusts: the items it holds are
// read, and a count that differs from them (or that is missing) is reported, the first with its
// line and the others counted; arrays that tell the truth report nothing.
TEST(FbxTokenizer, AsciiArrayCountsThatLieAreReported)
{
    FbxTest::ScenePtr scene = LoadText("; FBX 7.5.0 project file\n"
                                       "A: *3 {\n\ta: 1,2,3\n}\n"
                                       "B: *1000000 {\n\ta: 4,5\n}\n");
    ASSERT_TRUE(scene) << ofbx::getError();
    EXPECT_EQ(PropertyOf(*scene, "B", 0)->arrayCount(), 2);
    EXPECT_STREQ(ofbx::getWarning(), "an array on line 5 declares 1000000 items but holds 2\n");

    scene = LoadText("; FBX 7.5.0 project file\n"
                     "A: *2 {\n\ta: 1,2,3\n}\nB: * {\n\ta: 4\n}\nC: *9 {\n\ta: 1.5\n}\n");
    ASSERT_TRUE(scene) << ofbx::getError();
    EXPECT_EQ(PropertyOf(*scene, "A", 0)->arrayCount(), 3);
    EXPECT_STREQ(ofbx::getWarning(), "an array on line 2 declares 2 items but holds 3\n"
                                     "2 more arrays declare another item count than they hold\n");

    scene = LoadText("; FBX 7.5.0 project file\nA: *2 {\n\ta: 1,2\n}\n");
    ASSERT_TRUE(scene) << ofbx::getError();
    EXPECT_STREQ(ofbx::getWarning(), "");
}

// The reader's message, and beside it the line and what was met there.
TEST(FbxTokenizer, AsciiFailures)
{
    const std::string content = "; FBX 7.4.0 project file\nObjects: {\n\tVideo: 1, \"Video::v\", \"Clip\" {\n"
                                "\t\tContent: ,\n \"iVBORw0KGgo=\"\n\t}\n}\n";
    const std::string name(70, 'N');
    const struct
    {
        std::string text;
        std::string error;
    } cases[] = {
        // An exponent needs a '.'; no '+'.
        {"A: 1e5\n", "TODO (line 1: element \"A\" has a property that begins with 'e')"},
        {"A: +1\n", "TODO (line 1: element \"A\" has a property that begins with '+')"},
        // Embedded content written as ",", then the base64 text on the next line.
        {content, "TODO (line 4: element \"Content\" has a property that begins with ',')"},
        {"A: 1\nB: \x01\n", "TODO (line 2: element \"B\" has a property that begins with byte 0x01)"},
        // A leading blank on the first line; no ':'; a name longer than the message shows.
        {" A: 1\n", "Unexpected character (line 1: a space where an element name should begin)"},
        {"A 1\n", "Unexpected character (line 1: a space after the name \"A\", where ':' should follow)"},
        {"B: 1\n" + name + "\t1\n", "Unexpected character (line 2: a tab after the name \"" +
                                        std::string(64, 'N') +
                                        "...\", where ':' should "
                                        "follow)"},
        // The end inside the name, and after the ':'.
        {"A", "Unexpected end of file (line 1: in the name \"A\")"},
        {"A:", "Unexpected end of file (line 1: after \"A\" and its ':')"},
        // A blank line after a comment.
        {"A: {\n\t; note\n\n\tB: 1\n}\n",
         "Unexpected character (line 3: a line break where an element name should "
         "begin)"},
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE(LoadText(c.text)) << c.text;
        EXPECT_EQ(ofbx::getError(), c.error) << c.text;
    }
    // The same comment followed directly by the child is fine.
    EXPECT_TRUE(LoadText("A: {\n\t; note\n\tB: 1\n}\n"));
}

TEST(FbxScene, Connections)
{
    const struct
    {
        const char* line;
        const char* error;
    } cases[] = {{"C: \"OO\", 1\n", "Invalid connection"},
                 {"C: \"OO\", 1, \"2\"\n", "Invalid connection"},
                 {"C: \"XX\", 1, 2\n", "Not supported"},
                 {"C: \"OP\", 1, 2\n", "Invalid connection"}};
    for (const auto& c : cases)
    {
        EXPECT_FALSE(LoadText(std::string("Connections: {\n") + c.line + "}\n")) << c.line;
        EXPECT_STREQ(ofbx::getError(), c.error) << c.line;
    }

    // 2,000 connections stay in file order: the k-th child found is the k-th connected.
    std::string text = "Objects: {\n\tModel: 5000, \"Model::parent\", \"Null\" {\n\t}\n";
    std::string links = "Connections: {\n";
    for (int i = 1; i <= 2000; ++i)
    {
        const int id = i % 2 ? 3000 - i : 10 + i; // not sorted by id
        text += "\tModel: " + std::to_string(id) + ", \"Model::n\", \"Null\" {\n\t}\n";
        links += "\tC: \"OO\"," + std::to_string(id) + ",5000\n";
    }
    text += "}\n" + links + "}\n";
    FbxTest::ScenePtr scene = LoadText(text);
    ASSERT_TRUE(scene) << ofbx::getError();
    const ofbx::Object* parent = nullptr;
    for (int i = 0; i < scene->allObjectCount(); ++i)
        if (scene->allObjects()[i]->id == 5000)
            parent = scene->allObjects()[i];
    ASSERT_NE(parent, nullptr);
    for (int k : {0, 1, 1023, 1024, 1999})
    {
        const int i = k + 1;
        const ofbx::Object* child = parent->linkedChild(ofbx::Object::NULL_NODE, nullptr, k);
        ASSERT_NE(child, nullptr) << k;
        EXPECT_EQ(child->id, ofbx::u64(i % 2 ? 3000 - i : 10 + i)) << k;
    }
    EXPECT_EQ(parent->linkedChild(ofbx::Object::NULL_NODE, nullptr, 2000), nullptr);
}

TEST(FbxScene, Takes)
{
    FbxTest::ScenePtr scene = Load(Fixtures::Bytes("scene_7400_deflate.fbx"));
    ASSERT_TRUE(scene);
    const ofbx::TakeRecord* take = scene->takeRecord("Take 001");
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(Text(take->filename), "Take_001.tak");
    EXPECT_DOUBLE_EQ(take->local_time_from, 0.0);
    EXPECT_DOUBLE_EQ(take->local_time_to, 2.0);
    EXPECT_DOUBLE_EQ(take->reference_time_from, 1.0);
    EXPECT_DOUBLE_EQ(take->reference_time_to, 3.0);
    EXPECT_EQ(scene->takeRecord("Take 002"), nullptr);

    scene = LoadText("Takes: {\n\tCurrent: \"x\"\n\tTake: \"x\" {\n\t}\n}\n");
    ASSERT_TRUE(scene);
    take = scene->takeRecord("x");
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(take->local_time_from + take->local_time_to + take->reference_time_from + take->reference_time_to, 0.0);

    const struct
    {
        const char* text;
        const char* error;
    } cases[] = {{"Takes: {\n\tTake: 5 {\n\t}\n}\n", "Invalid name in take"},
                 {"Takes: {\n\tTake: \"x\" {\n\t\tFileName: 1\n\t}\n}\n", "Invalid filename in take"},
                 {"Takes: {\n\tTake: \"x\" {\n\t\tLocalTime: 0,\"1\"\n\t}\n}\n", "Invalid local time in take"},
                 {"Takes: {\n\tTake: \"x\" {\n\t\tReferenceTime: 0\n\t}\n}\n", "Invalid reference time in take"}};
    for (const auto& c : cases)
    {
        EXPECT_FALSE(LoadText(c.text)) << c.text;
        EXPECT_STREQ(ofbx::getError(), c.error) << c.text;
    }
}

TEST(FbxScene, GlobalSettings)
{
    FbxTest::ScenePtr scene = Load(Fixtures::Bytes("scene_7500_deflate.fbx"));
    ASSERT_TRUE(scene);
    const ofbx::GlobalSettings* s = scene->globalSettings();
    EXPECT_EQ(s->UpAxis, 1);
    EXPECT_EQ(s->TimeMode, 14);
    EXPECT_EQ(s->UnitScaleFactor, 2.54f);
    EXPECT_EQ(s->CustomFrameRate, 12.5f);
    EXPECT_DOUBLE_EQ(s->TimeSpanStop, 2.0);
    EXPECT_EQ(scene->sceneFrameRate(), 12.5f);

    const struct
    {
        int mode;
        float rate;
    } rates[] = {{0, 1}, {1, 120}, {3, 60}, {7, 30}, {9, 29.970026f}, {11, 24}, {13, 23.976f}, {15, -1}};
    for (const auto& r : rates)
    {
        scene = LoadText("GlobalSettings: {\n\tProperties70: {\n\t\tP: \"TimeMode\", \"enum\", \"\", \"\"," +
                         std::to_string(r.mode) + "\n\t}\n}\n");
        ASSERT_TRUE(scene);
        EXPECT_EQ(scene->sceneFrameRate(), r.rate) << r.mode;
    }

    // Without settings: -1 and the defaults.
    scene = LoadText("Objects: {\n}\n");
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->sceneFrameRate(), -1.0f);
    s = scene->globalSettings();
    EXPECT_EQ(s->UpAxis, 0);
    EXPECT_EQ(s->UpAxisSign, 1);
    EXPECT_EQ(s->FrontAxis, 1);
    EXPECT_EQ(s->UnitScaleFactor, 1.0f);
    EXPECT_EQ(s->CustomFrameRate, -1.0f);
    EXPECT_EQ(s->TimeSpanStart, 0.0);
}
