/*
 * Drives NativeFileDialog and ShowOpenProjectDialog without a real dialog, through a provider that
 * records each request and gives a scripted answer. The tests look both ways: at the filters,
 * title and flags sent out, and at how an answer, a path or an exception comes back. The provider
 * is shared state, so a ScriptedDialog must be alive, with its answer set, when Show is called.
 */
#include <gtest/gtest.h>

#include "common/testutil.h"
#include "misc/nativefiledialog.h"
#include "platform/filedialog.h"

namespace
{
// Answers every dialog with a scripted result and records the requests.
struct ScriptedDialog
{
    bool answer = false;
    std::string path;
    bool throws = false;
    std::vector<Platform::FileDialogRequest> shown;
    ScriptedDialog()
    {
        // The lambda keeps a pointer to this object, so a copied or moved ScriptedDialog would
        // still be served by the first one.
        Platform::SetFileDialogProvider([this](const Platform::FileDialogRequest& request, std::string& out) {
            // Recording comes before the throw, so a crashed dialog is listed as shown too.
            shown.push_back(request);
            if (throws)
                throw std::runtime_error("dialog crashed");
            // The path is handed out even when the answer is false, which lets a test prove that a
            // cancelled dialog's path is dropped.
            out = path;
            return answer;
        });
    }
    // Without this reset the provider would point at a destroyed object in later tests.
    ~ScriptedDialog() { Platform::SetFileDialogProvider(nullptr); }
};

using Filters = std::vector<std::pair<std::string, std::string>>;

Filters Offered(const Platform::FileDialogRequest& request)
{
    Filters filters;
    for (const auto& f : request.filters)
        filters.emplace_back(f.name, f.pattern);
    return filters;
}
} // namespace

TEST(NativeFileDialog, FilterTextBecomesPairs)
{
    ScriptedDialog dialog;
    const std::string longName(3000, 'n');
    const struct
    {
        std::string filter;
        Filters expected;
    } cases[] = {
        {"Project file (*.json)|*.json|", {{"Project file (*.json)", "*.json"}}},
        {"Images|*.png;*.tif|All files|*.*|", {{"Images", "*.png;*.tif"}, {"All files", "*.*"}}},
        {"No end bar|*.txt", {{"No end bar", "*.txt"}}},
        {"Pair|*.a|Lonely|", {{"Pair", "*.a"}}}, // a display text without a pattern is dropped
        {"", {}},
        {"|*.x|", {}}, // an empty part ends the list
        {"Long|" + longName + "|", {}}, // cut at 2047 bytes: the pattern is incomplete...
        {"A|*.a|" + longName, {{"A", "*.a"}}}, // ...but the pairs before the cut survive
    };
    for (const auto& c : cases)
    {
        NativeFileDialog d;
        d.Show(c.filter, false);
        // This must stop the test on failure, because back() on an empty vector is undefined.
        ASSERT_FALSE(dialog.shown.empty());
        Filters offered = Offered(dialog.shown.back());
        // rfind from position 0 matches only at the start. This row is checked by size here and
        // its expected list is not used.
        if (c.filter.rfind("Long|", 0) == 0)
        {
            ASSERT_EQ(offered.size(), 1u);
            EXPECT_EQ(offered[0].first, "Long");
            // "Long|" takes 5 of the 2047 bytes kept, which leaves 2042 of the 3000 for the
            // pattern.
            EXPECT_EQ(offered[0].second.size(), 2047u - 5u);
            continue;
        }
        EXPECT_EQ(offered, c.expected) << c.filter;
    }
}

TEST(NativeFileDialog, RequestAndAnswer)
{
    ScriptedDialog dialog;
    NativeFileDialog d;
    EXPECT_FALSE(d.IsOk());
    EXPECT_EQ(d.GetPath(), "");

    dialog.answer = true;
    dialog.path = "/data/cells.json";
    d.Show("Project file (*.json)|*.json|", true);
    EXPECT_TRUE(d.IsOk());
    EXPECT_EQ(d.GetPath(), "/data/cells.json");
    // A reference into shown, to be used before the next Show, whose push_back may move the
    // elements.
    const Platform::FileDialogRequest& save = dialog.shown.back();
    EXPECT_TRUE(save.save);
    EXPECT_EQ(save.title, "Save dialog");
    EXPECT_EQ(save.selectedFilter, 0);
    // The save dialog also requires an existing file: it uses the open dialog's flags.
    EXPECT_EQ(save.flags, 0x1800u);

    dialog.answer = false;
    dialog.path = "ignored";
    d.Show("Project file (*.json)|*.json|", false);
    // The same object succeeded before, so this also shows that a cancelled Show clears the old
    // result and path.
    EXPECT_FALSE(d.IsOk());
    EXPECT_EQ(d.GetPath(), "");
    EXPECT_EQ(dialog.shown.back().title, "Open dialog");
    EXPECT_FALSE(dialog.shown.back().save);
}

TEST(NativeFileDialog, FailuresCountAsCancelled)
{
    TestUtil::LogCapture log;
    NativeFileDialog d;
    d.Show("A|*.a|", false); // no provider installed
    EXPECT_FALSE(d.IsOk());

    ScriptedDialog dialog;
    dialog.answer = true;
    dialog.throws = true;
    d.Show("A|*.a|", false);
    EXPECT_FALSE(d.IsOk());

    dialog.throws = false;
    dialog.path = std::string(2048, 'p'); // longer than the result buffer holds
    d.Show("A|*.a|", false);
    EXPECT_FALSE(d.IsOk());
    EXPECT_EQ(d.GetPath(), "");
    EXPECT_TRUE(log.Contains("E: File dialog returned an unusable path of 2048 bytes\n"));
}

TEST(NativeFileDialog, OpenProjectDialog)
{
    ScriptedDialog dialog;
    std::string path = "/keep/me.json";
    EXPECT_FALSE(ShowOpenProjectDialog(path));
    // A cancelled dialog leaves the caller's path as it was.
    EXPECT_EQ(path, "/keep/me.json");
    // The outer parentheses stop the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(Offered(dialog.shown.back()), (Filters{{"Project file (*.json)", "*.json"}}));
    EXPECT_FALSE(dialog.shown.back().save);

    dialog.answer = true;
    dialog.path = "/data/brain.json";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ShowOpenProjectDialog(path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Opening file: /data/brain.json\n");
    EXPECT_EQ(path, "/data/brain.json");
}
