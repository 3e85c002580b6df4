// The one place where JSON from outside (files, libraries, cards, peers, servers) is parsed.
// jsoncpp throws when nesting passes its own stack limit (1,000 levels) and nothing above the
// parse expects an exception; deeply nested text is refused here first, below that limit, and
// every exception of the library becomes a refusal with its reason. Callers name the file or
// the sender in their own message, with the reason this returns.
#pragma once

#include <string>
#include <string_view>

namespace Json
{
class Value;
}

namespace SB
{
// Deepest nesting of arrays and objects accepted: far more than any format of ours uses, far
// below the depth at which the library (or a recursive walk over the value) runs out of stack.
inline constexpr int kMaxJSONDepth = 256;

struct JSONParseOptions
{
    bool allowComments = true; // "//" and "/* */" comments, as the library's lenient reader takes
    bool strictRoot = false;   // refuse a root that is neither an object nor an array
    bool failIfExtra = false;  // refuse text after the root value
};

// Parses text into out. Returns false, with the reason in *error (when given) and out null,
// for text that is not JSON, nests deeper than kMaxJSONDepth, or makes the library throw.
// Never throws.
bool ParseJSON(std::string_view text, Json::Value& out, std::string* error = nullptr,
               const JSONParseOptions& options = {});
} // namespace SB
