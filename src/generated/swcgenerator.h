// Generator: writes an SWCP::Graph as SWC text, keeping the problems it meets in an error log
// of its own. So far the class only; its writing members come with the SWC text writer.
#pragma once

class Generator
{
public:
    Generator() = default;
    ~Generator() = default;
};
