// The reference check of STEP files: a table of small exchange files written here by hand from
// the clear-text encoding's rules, each with the check's expected answer; and the STEP files
// Open CASCADE's own writer makes pass it.
#include <gtest/gtest.h>

#include <string>

#include "common/testutil.h"
#include "foundation/meshset/stepreferences.h"

namespace
{
std::string File(const std::string& data)
{
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('a'),'2;1');\nFILE_NAME('a.step','2024-01-01T00:00:00',('a'),"
           "('a'),'a','a','a');\nFILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n" +
           data + "ENDSEC;\nEND-ISO-10303-21;\n";
}
} // namespace

TEST(StepReferences, SelfReferencesAndCyclesAreFound)
{
    const struct
    {
        const char* what;
        std::string data;
        const char* reason; // nullptr: accepted
    } cases[] = {
        {"a chain of references", "#1=CARTESIAN_POINT('',(0.,0.,0.));\n#2=VERTEX_POINT('',#1);\n#3=X(#2,#1);\n",
         nullptr},
        {"an edge that names itself", "#1=CARTESIAN_POINT('',(0.,0.,0.));\n#3 = ORIENTED_EDGE('',*,*,#3,.T.);\n",
         "#3 refers to itself"},
        {"a cycle of two", "#10=A(#20);\n#20=B((#30,#10));\n#30=C();\n",
         "the references go round in a cycle: #10 -> #20 -> #10"},
        {"a cycle of three defined backwards", "#3=A(#1);\n#2=B(#3);\n#1=C(#2);\n",
         "the references go round in a cycle: #3 -> #1 -> #2 -> #3"},
        {"a complex instance that names itself", "#5=(A(#6)B(#5));\n#6=C();\n", "#5 refers to itself"},
        {"references inside a string, a comment and a binary",
         "#1=A('#1 '' #1;#1=B(#1);', /* #1 ; #1=C(#1); */ \"0F1\", #2);\n#2=B('it''s',#3);\n", nullptr},
        {"a reference to an instance the file lacks", "#1=A(#99);\n", nullptr},
        {"blanks and line breaks inside names and parameters", "#7\n =\n A( #8 ,\n #8 );\n#8 = B( #7 );\n",
         "the references go round in a cycle: #7 -> #8 -> #7"},
        {"a long chain", "", nullptr},
        {"a long chain closed into a cycle", "", "the references go round in a cycle: #1 -> #2 -> #3"},
    };
    for (const auto& c : cases)
    {
        std::string data = c.data;
        if (data.empty())
        {
            // 100,000 instances, each naming the next (the check takes no stack for depth).
            for (int i = 1; i < 100000; ++i)
                data += "#" + std::to_string(i) + "=ORIENTED_EDGE('',*,*,#" + std::to_string(i + 1) + ",.T.);\n";
            data += std::string("#100000=ORIENTED_EDGE('',*,*,") + (c.reason ? "#1" : "#100001") + ",.T.);\n";
        }
        std::string reason;
        const bool accepted = StepReferences::Check(File(data), reason);
        EXPECT_EQ(accepted, c.reason == nullptr) << c.what << ": " << reason;
        if (c.reason)
        {
            EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.what << ": " << reason;
        }
    }
}

// What Open CASCADE's STEP writer makes (a box, a cylinder and a sphere in one assembly) has no
// cycle: the check refuses no sound file of that writer.
TEST(StepReferences, FilesOfOpenCascadesWriterPass)
{
    TestUtil::TempDir dir;
    const std::string step = (dir / "parts.step").string();
    std::string out;
    ASSERT_EQ(TestUtil::RunCommand("printf 'pload MODELING XSDRAW\\nbox b 10 20 30\\npcylinder c 5 12\\npsphere s 4\\n"
                                   "compound b c s parts\\nstepwrite a parts " +
                                       step + "\\nexit\\n' | occt-draw -b >/dev/null 2>&1; test -s " +
                                       TestUtil::ShellQuote(step),
                                   &out),
              0);
    const std::vector<unsigned char> bytes = TestUtil::ReadBytes(step);
    const std::string text(bytes.begin(), bytes.end());
    std::string reason;
    EXPECT_GT(text.size(), 10000u);
    EXPECT_TRUE(StepReferences::Check(text, reason)) << reason;
}
