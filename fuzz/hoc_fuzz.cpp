// NEURON HOC programs through HOCReader: the input is written to a private temporary file (the
// reader reads files) and read into a fresh graph; whatever the text, the read ends without a
// fault, and a graph it refused stays as it was.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "foundation/swcmanager/hocreader.h"
#include "foundation/swcmanager/swcmanager.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char path[] = "/tmp/lumetra-hoc-fuzz-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    bool written = true;
    for (size_t done = 0; done < size && written;)
    {
        const ssize_t n = write(fd, data + done, size - done);
        written = n > 0;
        done += written ? size_t(n) : 0;
    }
    close(fd);
    if (written)
    {
        SWCP::Graph graph;
        graph.rootIDs = {42};
        HOCReader reader(&graph);
        if (!reader.Read({boost::filesystem::path(path)}) && graph.rootIDs.size() != 1)
        {
            std::fprintf(stderr, "hoc: a refused read changed the graph\n");
            std::abort();
        }
        reader.GetSectionMapping();
    }
    unlink(path);
    return 0;
}
