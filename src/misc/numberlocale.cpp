/*
 * Gives number conversions a fixed "C" locale, built on first use and kept for the life of the
 * process, with the plain library calls as fallback.
 */
#include "misc/numberlocale.h"

#include <cstdlib>

locale_t NumberLocale::C()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

NumberLocale::Scope::Scope() : m_previous(C() ? uselocale(C()) : locale_t(0)) {}

NumberLocale::Scope::~Scope()
{
    // Zero means the constructor switched nothing. Scopes must end on their own thread, innermost
    // first.
    if (m_previous)
        uselocale(m_previous);
}

double NumberLocale::StrToD(const char* text, char** end)
{
    return C() ? strtod_l(text, end, C()) : std::strtod(text, end);
}

float NumberLocale::StrToF(const char* text, char** end)
{
    return C() ? strtof_l(text, end, C()) : std::strtof(text, end);
}

long long NumberLocale::StrToLL(const char* text, char** end, int base)
{
    return C() ? strtoll_l(text, end, base, C()) : std::strtoll(text, end, base);
}
