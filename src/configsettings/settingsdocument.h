// The text of a settings file as parsed: the setting elements of its "config" root, each with
// where it lies in the text, so that a write can change the value of a setting or add one and
// leave every other byte as it was (other elements and attributes, comments, a second root, the
// user's own spelling of the values, indentation and line ends).
//
// This is the one place where settings XML is parsed (pugixml, in place, with comments and
// processing instructions kept as nodes so that the root's end tag can be found). A document in
// another encoding than UTF-8 is read through pugixml's conversion; a write then starts from
// its UTF-8 form as pugixml prints it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class SettingsDocument
{
public:
    // One child element of the "config" root.
    struct Element
    {
        std::string type;  // the element's name: "bool", "int", ... or anything else
        std::string name;  // its "name" attribute (decoded; empty when absent)
        std::string value; // its "value" attribute (decoded; empty when absent)
        bool hasValue = false;
        // In the text: the value between its quotes (hasValue), the quote, and where a missing
        // value attribute goes (after the "name" attribute, else after the element's name).
        size_t valueBegin = 0;
        size_t valueEnd = 0;
        char quote = '"';
        size_t valueInsertAt = 0;
    };
    // A setting to add: the element is written as <type name="..." value="..." />.
    struct Addition
    {
        std::string type;
        std::string name;
        std::string value;
    };
    // A value to change: the element (an index into Elements()) and its new text.
    struct Change
    {
        size_t element;
        std::string value;
    };

    // Files larger than this are not settings files.
    static constexpr size_t kMaxBytes = 16u << 20;

    // Parses bytes. True when the document parsed whole and its root element is "config";
    // otherwise false with the reason in Failure(), and Elements() holds the elements that were
    // whole before the damage (an element whose start tag was closed before the parser
    // stopped). A document never parsed is no file: not whole, without elements or failure.
    bool Parse(std::string bytes);
    bool Whole() const { return m_whole; }
    const std::string& Failure() const { return m_failure; }
    // The text parsed (for a document in another encoding, its UTF-8 form).
    const std::string& Text() const { return m_text; }
    const std::vector<Element>& Elements() const { return m_elements; }

    // The text with the changes made and the additions put at the end of the root, in the
    // given order, indented as the root's last element is (a tab without one). Only for a whole
    // document; false when the document cannot be edited in place (no end tag found).
    bool Edit(const std::vector<Change>& changes, const std::vector<Addition>& additions, std::string& out) const;
    // A new document: the declaration, then a "config" root with these elements, one a line,
    // indented by a tab.
    static std::string Compose(const std::vector<Addition>& elements);

    // Text for an attribute value between quotes of that kind: the markup characters as
    // entities, tabs and line ends as character references, and only the characters that XML 1.0
    // allows (see AllowedText). The text ends at a NUL, as a C string does.
    static std::string EscapeAttribute(const std::string& text, char quote = '"');
    // The text (up to a NUL, as a C string) without what XML 1.0 does not allow in a document:
    // control characters other than tab, line feed and carriage return, U+FFFE and U+FFFF, and
    // bytes that are no UTF-8 (a stray or cut sequence, an overlong form, a surrogate). dropped
    // receives how many characters (or stray bytes) were left out.
    static std::string AllowedText(const std::string& text, size_t* dropped = nullptr);

private:
    std::string m_text;
    std::string m_failure;
    bool m_whole = false;
    bool m_editable = false;
    std::vector<Element> m_elements;
    // Where additions go: before the root's end tag, or in place of the "/>" of a root that has
    // none (m_selfClosing, from m_rootEnd to the end of its start tag).
    size_t m_rootEnd = 0;
    size_t m_rootTagEnd = 0;
    bool m_selfClosing = false;
    std::string m_indent = "\t";
    std::string m_newline = "\n";
};
