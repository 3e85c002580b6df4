// IReaderPtr: a holder of a share of a reader (std::shared_ptr<IReader>). Scripts make empty
// holders and get filled ones from the providers; the reader classes have their own file.

%{
#include <memory>
#include "foundation/voxels/ireader.h"
using IReaderPtr = std::shared_ptr<IReader>;
%}

class IReader;
%template(IReaderPtr) std::shared_ptr<IReader>;
typedef std::shared_ptr<IReader> IReaderPtr;
