#include "audio/openalapi.h"

namespace Audio
{
namespace
{
OpenALApi s_real;
OpenALApi* s_current = nullptr;
} // namespace

OpenALApi& GetOpenAL() { return s_current ? *s_current : s_real; }

OpenALApi* SetOpenAL(OpenALApi* api)
{
    OpenALApi* previous = s_current;
    s_current = api;
    return previous;
}
} // namespace Audio
