// A fake managed host of the flat C API: it loads the library with dlopen, finds each export by
// its C name (dlsym) and registers callbacks that record what the engine reports: the eleven
// exception callbacks, the three argument callbacks (message and parameter name, null kept
// apart from ""), and a string callback that copies each text into a host string of its own and
// returns that string's address as the host value.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "generated/flatapi.h"

namespace FlatApiHost
{
// A null handle or text, as the host passes it.
inline void* const kNull = nullptr;

// One report the engine made through a host callback.
struct Report
{
    std::string callback; // "argument", "argument-null", "argument-out-of-range", or an exception
                          // entry: "application", "arithmetic", ..., "out-of-memory", ...
    std::optional<std::string> message;
    std::optional<std::string> parameter;
};

inline std::vector<Report>& Reports()
{
    static std::vector<Report> reports;
    return reports;
}

// The host strings made so far (a deque: their addresses stay put), and whether the last call
// of the string callback got a null text.
inline std::deque<std::string>& HostStrings()
{
    static std::deque<std::string> strings;
    return strings;
}
inline int& StringCalls()
{
    static int calls = 0;
    return calls;
}
inline int& NullStringCalls()
{
    static int calls = 0;
    return calls;
}

inline std::optional<std::string> Text(const char* text)
{
    return text ? std::optional<std::string>(text) : std::nullopt;
}

template <int Entry> void ExceptionCallback(const char* message)
{
    static const char* const names[] = {"application",       "arithmetic",        "divide-by-zero", "index-out-of-range",
                                        "invalid-cast",      "invalid-operation", "io",             "null-reference",
                                        "out-of-memory",     "overflow",          "system"};
    Reports().push_back({names[Entry], Text(message), std::nullopt});
}
inline void ArgumentCallback(const char* message, const char* parameter)
{
    Reports().push_back({"argument", Text(message), Text(parameter)});
}
inline void ArgumentNullCallback(const char* message, const char* parameter)
{
    Reports().push_back({"argument-null", Text(message), Text(parameter)});
}
inline void ArgumentOutOfRangeCallback(const char* message, const char* parameter)
{
    Reports().push_back({"argument-out-of-range", Text(message), Text(parameter)});
}
inline char* StringCallback(const char* text)
{
    ++StringCalls();
    if (!text)
    {
        ++NullStringCalls();
        return nullptr;
    }
    HostStrings().emplace_back(text);
    return HostStrings().back().data();
}

using ExceptionFn = void (*)(const char*);
using ArgumentFn = void (*)(const char*, const char*);
using StringFn = char* (*)(const char*);

class Host
{
public:
    Host()
    {
        // The library file that holds the exports: the one this program is linked with.
        Dl_info info{};
        EXPECT_NE(dladdr(reinterpret_cast<void*>(&lumetra::flatapi::Saturated32), &info), 0);
        m_library = dlopen(info.dli_fname, RTLD_NOW);
        EXPECT_NE(m_library, nullptr) << dlerror();
        Register();
    }
    ~Host()
    {
        if (m_library)
            dlclose(m_library);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void* Symbol(const std::string& name) const
    {
        void* symbol = m_library ? dlsym(m_library, name.c_str()) : nullptr;
        EXPECT_NE(symbol, nullptr) << name;
        return symbol;
    }
    bool Has(const std::string& name) const { return m_library && dlsym(m_library, name.c_str()) != nullptr; }

    // Calls export name with the C types the export takes (void* handles, const char* texts,
    // unsigned for bool, int, float ...), returning R.
    template <typename R = void, typename... A> R Call(const std::string& name, A... arguments) const
    {
        auto* function = reinterpret_cast<R (*)(A...)>(Symbol(name));
        if (!function)
        {
            if constexpr (std::is_void_v<R>)
                return;
            else
                return R{};
        }
        return function(arguments...);
    }

    // The recording callbacks, in the registration exports' order.
    void Register() const
    {
        Call("SWIGRegisterExceptionCallbacks_libVoxaria", ExceptionFn(&ExceptionCallback<0>),
             ExceptionFn(&ExceptionCallback<1>), ExceptionFn(&ExceptionCallback<2>), ExceptionFn(&ExceptionCallback<3>),
             ExceptionFn(&ExceptionCallback<4>), ExceptionFn(&ExceptionCallback<5>), ExceptionFn(&ExceptionCallback<6>),
             ExceptionFn(&ExceptionCallback<7>), ExceptionFn(&ExceptionCallback<8>), ExceptionFn(&ExceptionCallback<9>),
             ExceptionFn(&ExceptionCallback<10>));
        Call("SWIGRegisterExceptionArgumentCallbacks_libVoxaria", ArgumentFn(&ArgumentCallback),
             ArgumentFn(&ArgumentNullCallback), ArgumentFn(&ArgumentOutOfRangeCallback));
        Call("SWIGRegisterStringCallback_libVoxaria", StringFn(&StringCallback));
    }

    // Takes the reports made so far (and forgets them).
    static std::vector<Report> TakeReports()
    {
        std::vector<Report> reports;
        reports.swap(Reports());
        return reports;
    }
    // The text of a host string value (the string callback's result), or nullopt for null.
    static std::optional<std::string> Str(const char* value) { return value ? std::optional<std::string>(value) : std::nullopt; }

private:
    void* m_library = nullptr;
};

// A gtest printer-friendly form of a report list.
inline std::string Describe(const std::vector<Report>& reports)
{
    std::string text;
    for (const Report& r : reports)
        text += r.callback + " [" + r.message.value_or("(null)") + "] [" + r.parameter.value_or("(null)") + "]\n";
    return text;
}
} // namespace FlatApiHost
