#include "misc/jsonparse.h"

#include <json/json.h>

#include <exception>
#include <memory>

namespace SB
{
bool ParseJSON(std::string_view text, Json::Value& out, std::string* error, const JSONParseOptions& options)
{
    out = Json::Value();
    std::string errors;
    bool parsed = false;
    try
    {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        builder["allowComments"] = options.allowComments;
        builder["strictRoot"] = options.strictRoot;
        builder["failIfExtra"] = options.failIfExtra;
        builder["stackLimit"] = kMaxJSONDepth;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        parsed = reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    }
    catch (const std::exception& e)
    {
        // The library reports nesting past its stack limit this way.
        errors = e.what();
        parsed = false;
    }
    if (!parsed)
    {
        out = Json::Value();
        if (error)
        {
            // The library's report ends with a newline and may span lines; one line reads better
            // inside a log line or an exception.
            while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' '))
                errors.pop_back();
            for (char& c : errors)
                if (c == '\n')
                    c = ' ';
            *error = errors.empty() ? std::string("not valid JSON") : errors;
        }
        return false;
    }
    return true;
}
} // namespace SB
