#include "configsettings/settingsdocument.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>

#include <pugixml.hpp>

namespace
{
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration;
const char kRootName[] = "config";
const char kRootEndTag[] = "</config";

bool IsXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The length of the character at text[i] (its UTF-8 sequence; 1 for a byte that starts no
// whole one), and whether XML 1.0 allows it: tab, line feed, carriage return, U+0020 to U+D7FF,
// U+E000 to U+FFFD and U+10000 to U+10FFFF are allowed; other control characters, U+FFFE,
// U+FFFF, surrogates, overlong forms and stray bytes are not.
size_t CharacterAt(const std::string& text, size_t i, bool& allowed)
{
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    allowed = false;
    if (lead < 0x80)
    {
        allowed = lead >= 0x20 || lead == 0x09 || lead == 0x0A || lead == 0x0D;
        return 1;
    }
    size_t length = 0;
    uint32_t c = 0;
    uint32_t shortest = 0;
    if ((lead & 0xE0) == 0xC0)
    {
        length = 2;
        c = lead & 0x1F;
        shortest = 0x80;
    }
    else if ((lead & 0xF0) == 0xE0)
    {
        length = 3;
        c = lead & 0x0F;
        shortest = 0x800;
    }
    else if ((lead & 0xF8) == 0xF0)
    {
        length = 4;
        c = lead & 0x07;
        shortest = 0x10000;
    }
    else
        return 1;
    if (text.size() - i < length)
        return 1;
    for (size_t k = 1; k < length; ++k)
    {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return 1;
        c = (c << 6) | (next & 0x3F);
    }
    allowed = c >= shortest && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF) && c != 0xFFFE && c != 0xFFFF;
    return length;
}

// The offset of a string of the parsed tree in the buffer parsed in place; npos when the
// parser made it elsewhere (a converted encoding).
size_t OffsetIn(const char* buffer, size_t size, const char* text)
{
    return text >= buffer && text <= buffer + size ? size_t(text - buffer) : std::string::npos;
}

// The '>' that ends the tag whose name starts at from (quotes skipped); npos when the text
// ends first.
size_t TagEnd(const std::string& text, size_t from)
{
    char quote = 0;
    for (size_t i = from; i < text.size(); ++i)
    {
        const char c = text[i];
        if (quote)
        {
            if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '>')
            return i;
    }
    return std::string::npos;
}

// Where the text of an attribute's value lies: from the attribute's name at nameAt, over
// blanks, '=' and blanks to the quote. False when the text is not of that form.
bool ValueExtent(const std::string& text, size_t nameAt, size_t nameLength, size_t& begin, size_t& end,
                 char& quote)
{
    size_t i = nameAt + nameLength;
    while (i < text.size() && IsXmlBlank(text[i]))
        ++i;
    if (i >= text.size() || text[i] != '=')
        return false;
    ++i;
    while (i < text.size() && IsXmlBlank(text[i]))
        ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
        return false;
    quote = text[i];
    begin = i + 1;
    end = text.find(quote, begin);
    return end != std::string::npos;
}

// The offset where a node's own text starts (its name or its value) in the parsed buffer.
const char* NodeText(const pugi::xml_node& node)
{
    switch (node.type())
    {
    case pugi::node_element:
    case pugi::node_pi:
    case pugi::node_declaration:
        return node.name();
    default:
        return node.value();
    }
}
} // namespace

bool SettingsDocument::Parse(std::string bytes)
{
    m_text = std::move(bytes);
    m_elements.clear();
    m_whole = m_editable = m_selfClosing = false;
    m_indent = "\t";
    m_newline = m_text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    m_failure.clear();

    std::string buffer = m_text;
    pugi::xml_document document;
    const pugi::xml_parse_result result =
        document.load_buffer_inplace(buffer.data(), buffer.size(), kParseOptions, pugi::encoding_auto);
    if (result && result.encoding != pugi::encoding_utf8)
    {
        // Read through pugixml's conversion; edited from the UTF-8 text pugixml prints of it.
        pugi::xml_node declaration = document.first_child();
        if (declaration.type() == pugi::node_declaration)
            declaration.remove_attribute("encoding");
        std::ostringstream utf8;
        document.save(utf8, "\t", pugi::format_default, pugi::encoding_utf8);
        const std::string converted = utf8.str();
        SettingsDocument again;
        if (again.Parse(converted) && again.m_editable)
        {
            *this = std::move(again);
            return true;
        }
    }

    m_whole = bool(result);
    if (!result)
        m_failure = std::string(result.description()) + " at offset " + std::to_string(result.offset);
    const pugi::xml_node element = document.document_element();
    if (m_whole && std::strcmp(element.name(), kRootName) != 0)
    {
        m_failure = element ? "the root element is <" + std::string(element.name()) + ">, not <config>"
                          : "the file holds no element";
        m_whole = false;
    }
    const pugi::xml_node root = document.child(kRootName);
    // Where the parser stopped. A document cut right after an element (its root not closed)
    // stops at its last byte: every element whose start tag closed there is whole.
    size_t stoppedAt = m_whole ? buffer.size() : size_t(result.offset);
    if (!m_whole && stoppedAt + 1 >= buffer.size())
        stoppedAt = buffer.size();
    m_editable = OffsetIn(buffer.data(), buffer.size(), root.name()) != std::string::npos;
    for (pugi::xml_node node : root.children())
    {
        if (node.type() != pugi::node_element)
            continue;
        Element e;
        e.type = node.name();
        const pugi::xml_attribute name = node.attribute("name");
        const pugi::xml_attribute value = node.attribute("value");
        e.name = name.value();
        e.value = value.value();
        e.hasValue = bool(value);
        if (m_editable)
        {
            // An element counts when its start tag closed before the parser stopped: its
            // attributes are whole (the one the parser stopped in may be cut short).
            const size_t at = OffsetIn(buffer.data(), buffer.size(), node.name());
            const size_t end = TagEnd(m_text, at);
            if (end == std::string::npos || end >= stoppedAt)
                continue;
            e.valueInsertAt = at + std::strlen(node.name());
            size_t nameBegin = 0, nameEnd = 0;
            char nameQuote = '"';
            if (name && ValueExtent(m_text, OffsetIn(buffer.data(), buffer.size(), name.name()), 4, nameBegin,
                                    nameEnd, nameQuote))
                e.valueInsertAt = nameEnd + 1;
            if (value && !ValueExtent(m_text, OffsetIn(buffer.data(), buffer.size(), value.name()), 5, e.valueBegin,
                                      e.valueEnd, e.quote))
                m_editable = false;
        }
        else if (!m_whole && node == root.last_child())
            continue; // the parser may have stopped inside it
        m_elements.push_back(std::move(e));
    }
    if (!m_whole || !m_editable)
        return m_whole;

    // Where additions go: before the root's end tag, which is the last one before whatever
    // follows the root at the top of the document.
    const size_t rootAt = OffsetIn(buffer.data(), buffer.size(), root.name());
    m_rootTagEnd = TagEnd(m_text, rootAt);
    if (m_rootTagEnd == std::string::npos)
    {
        m_editable = false;
        return m_whole;
    }
    if (m_text[m_rootTagEnd - 1] == '/')
    {
        m_selfClosing = true;
        m_rootEnd = m_rootTagEnd - 1;
        while (m_rootEnd > rootAt && IsXmlBlank(m_text[m_rootEnd - 1]))
            --m_rootEnd;
    }
    else
    {
        size_t limit = m_text.size();
        if (const pugi::xml_node next = root.next_sibling())
            limit = std::min(limit, OffsetIn(buffer.data(), buffer.size(), NodeText(next)));
        const size_t needle = std::strlen(kRootEndTag);
        m_rootEnd = limit >= needle ? m_text.rfind(kRootEndTag, limit - needle) : std::string::npos;
        if (m_rootEnd == std::string::npos || m_rootEnd <= m_rootTagEnd)
        {
            m_editable = false;
            return m_whole;
        }
    }
    // The indentation of the root's last element, when it starts a line.
    for (pugi::xml_node node = root.last_child(); node; node = node.previous_sibling())
    {
        if (node.type() != pugi::node_element)
            continue;
        size_t start = OffsetIn(buffer.data(), buffer.size(), node.name()) - 1;
        size_t lineStart = start;
        while (lineStart > 0 && (m_text[lineStart - 1] == ' ' || m_text[lineStart - 1] == '\t'))
            --lineStart;
        if (lineStart > 0 && m_text[lineStart - 1] == '\n')
            m_indent = m_text.substr(lineStart, start - lineStart);
        break;
    }
    return m_whole;
}

bool SettingsDocument::Edit(const std::vector<Change>& changes, const std::vector<Addition>& additions,
                            std::string& out) const
{
    if (!m_whole || !m_editable)
        return false;
    struct Splice
    {
        size_t begin;
        size_t end;
        std::string text;
    };
    std::vector<Splice> splices;
    for (const Change& change : changes)
    {
        if (change.element >= m_elements.size())
            return false;
        const Element& e = m_elements[change.element];
        if (e.hasValue)
            splices.push_back({e.valueBegin, e.valueEnd, EscapeAttribute(change.value, e.quote)});
        else
            splices.push_back({e.valueInsertAt, e.valueInsertAt, " value=\"" + EscapeAttribute(change.value) + "\""});
    }
    if (!additions.empty())
    {
        std::string lines;
        for (const Addition& a : additions)
            lines += m_indent + "<" + a.type + " name=\"" + EscapeAttribute(a.name) + "\" value=\"" +
                     EscapeAttribute(a.value) + "\" />" + m_newline;
        if (m_selfClosing)
            splices.push_back({m_rootEnd, m_rootTagEnd + 1, ">" + m_newline + lines + kRootEndTag + ">"});
        else
        {
            size_t lineStart = m_rootEnd;
            while (lineStart > 0 && (m_text[lineStart - 1] == ' ' || m_text[lineStart - 1] == '\t'))
                --lineStart;
            if (lineStart > 0 && m_text[lineStart - 1] == '\n')
                splices.push_back({lineStart, lineStart, lines});
            else
                splices.push_back({m_rootEnd, m_rootEnd, m_newline + lines});
        }
    }
    std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
    out.clear();
    out.reserve(m_text.size() + 64 * splices.size());
    size_t at = 0;
    for (const Splice& s : splices)
    {
        if (s.begin < at)
            return false; // two edits of one place
        out.append(m_text, at, s.begin - at);
        out += s.text;
        at = s.end;
    }
    out.append(m_text, at, std::string::npos);
    return true;
}

std::string SettingsDocument::Compose(const std::vector<Addition>& elements)
{
    std::string text = "<?xml version=\"1.0\"?>\n";
    if (elements.empty())
        return text + "<config />\n";
    text += "<config>\n";
    for (const Addition& a : elements)
        text += "\t<" + a.type + " name=\"" + EscapeAttribute(a.name) + "\" value=\"" + EscapeAttribute(a.value) +
                "\" />\n";
    return text + "</config>\n";
}

std::string SettingsDocument::AllowedText(const std::string& text, size_t* dropped)
{
    std::string out;
    out.reserve(text.size());
    size_t left = 0;
    bool allowed = false;
    for (size_t i = 0; i < text.size() && text[i] != '\0';)
    {
        const size_t length = CharacterAt(text, i, allowed);
        if (allowed)
            out.append(text, i, length);
        else
            ++left;
        i += length;
    }
    if (dropped)
        *dropped = left;
    return out;
}

// As pugixml writes attribute values (the markup characters as entities, and tabs and line
// ends as character references, so that they read back as they were: a literal one would read
// as a blank), less what XML 1.0 does not allow.
std::string SettingsDocument::EscapeAttribute(const std::string& text, char quote)
{
    std::string out;
    out.reserve(text.size());
    bool allowed = false;
    for (size_t i = 0; i < text.size() && text[i] != '\0';)
    {
        const size_t length = CharacterAt(text, i, allowed);
        const char c = text[i];
        i += length;
        if (!allowed)
            continue;
        if (length > 1)
            out.append(text, i - length, length);
        else if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"' && quote == '"')
            out += "&quot;";
        else if (c == '\'' && quote == '\'')
            out += "&apos;";
        else if (static_cast<unsigned char>(c) < 0x20)
            out += "&#" + std::to_string(static_cast<unsigned char>(c)) + ";";
        else
            out += c;
    }
    return out;
}
