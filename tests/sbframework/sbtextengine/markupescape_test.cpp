// Outside text made literal for the text markup: no tag, line break or end of text survives,
// and the measuring pass (which strips markup) sees every character.
#include <gtest/gtest.h>

#include "sbframework/sbtextengine/textpipeline.h"

TEST(MarkupEscape, PeerTextBecomesLiteral)
{
    const struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"Ada Lovelace", "Ada Lovelace"},
        {"", ""},
        {"<b>Eve</b>", "\xEF\xBC\x9C"
                       "b>Eve\xEF\xBC\x9C/b>"},
        {"Mallory<n><c#ff0000ff>", "Mallory\xEF\xBC\x9Cn>\xEF\xBC\x9C"
                                   "c#ff0000ff>"},
        {"a > b", "a > b"},
        {std::string("nul\0end", 7), "nul end"},
        {"tab\there\nline\x7F", "tab here line "},
        {"Zo\xC3\xAB \xE6\x9D\x8E", "Zo\xC3\xAB \xE6\x9D\x8E"},
        {"\xFF<", "\xFF\xEF\xBC\x9C"},
    };
    for (const auto& c : cases)
    {
        const std::string escaped = EscapeMarkup(c.in);
        EXPECT_EQ(escaped, c.out) << c.in;
        // Nothing of it is taken for a tag by the measuring pass.
        EXPECT_EQ(StripMarkup(escaped), escaped) << c.in;
        EXPECT_EQ(escaped.find('<'), std::string::npos);
        EXPECT_EQ(escaped.find('\0'), std::string::npos);
    }
    // Inside the label's own markup the peer's text stays one bold span.
    const std::string label = "<b>" + EscapeMarkup("Eve</b><i>") + "</b>";
    EXPECT_EQ(StripMarkup(label), EscapeMarkup("Eve</b><i>"));
}
