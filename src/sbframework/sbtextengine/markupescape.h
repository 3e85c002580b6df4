// Text from outside (other users' names and affiliations, file names) placed into the text
// engine's markup. The markup has no escape sequence: a "<" in such text would open a tag (or,
// unknown, end the layout) and a code point 0 would end the text. EscapeMarkup makes the text
// literal: "<" becomes the full-width less-than sign U+FF1C (which looks alike and is no tag),
// and control characters (below U+0020, and DEL) become spaces. Everything else, invalid UTF-8
// included (the layout shows it as U+FFFD), is kept.
#pragma once

#include <string>
#include <string_view>

std::string EscapeMarkup(std::string_view text);
