// LocalDBImporter: the one-time import of the legacy notebook database into the libraries,
// run while the object is constructed. The data-library subsystem builds the import; so far
// there is nothing to import.
#pragma once

class LocalDBImporter
{
public:
    LocalDBImporter() = default;
    LocalDBImporter(const LocalDBImporter&) = delete;
    LocalDBImporter& operator=(const LocalDBImporter&) = delete;
};
