// Parser: reads SWC text (neuron skeletons: one sample point a line) into an SWCP::Graph,
// keeping the problems it meets in an error log of its own. So far the class only; its reading
// members come with the SWC text reader.
#pragma once

class Parser
{
public:
    Parser() = default;
    ~Parser() = default;
};
