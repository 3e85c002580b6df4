// Error reports that are not assertions: the message at the error level, then the source
// location line "File:%s\nline:%d\n" with the reporting file's path below the sources folder
// and a line. The caller then returns its failure value.
#pragma once

#include "logging.h"

#define SB_ERROR_REPORT(source, line, ...)                                                                    \
    do                                                                                                        \
    {                                                                                                         \
        Print(PRINT_ERROR, __VA_ARGS__);                                                                      \
        PrintFunc("File:%s\nline:%d\n", source, line);                                                        \
    } while (0)
