// NEURON (python3-neuron) as the outside reader of SWC files: its Import3d SWC reader on a file,
// one line per point "id pid type x y z d" (printed with %g).
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/testutil.h"

namespace TestUtil
{
inline std::string NeuronImport3d(const std::filesystem::path& file)
{
    const std::string script = R"(
import sys
from neuron import h
h.load_file('stdlib.hoc')
h.load_file('import3d.hoc')
r = h.Import3d_SWC_read()
r.quiet = 1
r.input(sys.argv[1])
for i in range(int(r.id.size())):
    print("%g %g %g %g %g %g %g" % (r.id[i], r.pid[i], r.type[i], r.x[i], r.y[i], r.z[i], r.d[i]))
)";
    std::string output;
    EXPECT_EQ(RunPython(script, {file.string()}, &output), 0) << output;
    return output;
}

// NEURON's Import3d on a file, then instantiated as a cell: "sections points".
inline std::string NeuronSectionsAndPoints(const std::filesystem::path& file)
{
    const std::string script = R"(
import sys
from neuron import h
h.load_file('stdlib.hoc')
h.load_file('import3d.hoc')
r = h.Import3d_SWC_read()
r.quiet = 1
r.input(sys.argv[1])
h.Import3d_GUI(r, 0).instantiate(None)
print(len(list(h.allsec())), int(r.id.size()))
)";
    std::string output;
    EXPECT_EQ(RunPython(script, {file.string()}, &output), 0) << output;
    return output;
}
} // namespace TestUtil
