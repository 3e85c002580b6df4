// Numbers in text files with "." as the decimal point whatever locale the process or its host
// chose: the "C" locale as an object for the _l conversions (strtod_l, strtof_l), and a scope
// that makes it the calling thread's locale for the formatting calls that have no _l form
// (snprintf). The process locale and other threads are left alone.
#pragma once

#include <locale.h>

namespace NumberLocale
{
// The "C" locale, made once; (locale_t)0 if it could not be made (the conversions then fall
// back to the thread's locale).
locale_t C();

// While alive, the calling thread formats and reads numbers in the "C" locale.
class Scope
{
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    locale_t m_previous;
};

// strtod, strtof and strtoll in the "C" locale (its white space and decimal point).
double StrToD(const char* text, char** end);
float StrToF(const char* text, char** end);
long long StrToLL(const char* text, char** end, int base);
} // namespace NumberLocale
