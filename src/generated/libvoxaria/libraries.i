// The data libraries (volumes, presentations, supplemental files, scripts, teleprompter
// scripts), presentation files with their records, the presentation manager and room, and the
// web data suppliers with their records.

%{
#include "datalibraries/presentationlibrary.h"
#include "datalibraries/pythonscriptlibrary.h"
#include "datalibraries/supplementallibrary.h"
#include "datalibraries/teleprompterscriptlibrary.h"
#include "datalibraries/volumelibrary.h"
#include "online/presentationsdatasupplier.h"
#include "online/viewdatasupplier.h"
#include "presentations/presentationfile.h"
#include "presentations/presentationmanager.h"
#include "presentations/roommanager.h"
%}

class Core;

class VolumeLibrary
{
public:
    VolumeLibrary();
    ~VolumeLibrary();

    struct LibraryEntry
    {
    };
};

class PresentationLibrary
{
public:
    PresentationLibrary();
    ~PresentationLibrary();
};

class SupplementalLibrary
{
public:
    enum SupplementalFileFormat
    {
        Other = 0,
        Png = 1,
        Card = 2,
        Folder = 3
    };

    SupplementalLibrary();
    ~SupplementalLibrary();

    struct SupplementalFileEntry
    {
    };
};

class PythonScriptLibrary
{
public:
    PythonScriptLibrary();
    ~PythonScriptLibrary();
};

class TeleprompterScriptLibrary
{
public:
    TeleprompterScriptLibrary();
    ~TeleprompterScriptLibrary();
};

struct PresentationFile
{
    PresentationFile();
    ~PresentationFile();

    struct PresentationFileHeader
    {
    };
    struct NarrationProject
    {
    };
    struct SupplementaryFile
    {
        SupplementaryFile();
        ~SupplementaryFile();
    };
    struct Narration
    {
        Narration();
        ~Narration();
    };
};

class PresentationManager
{
public:
    PresentationManager(Core* core);
    ~PresentationManager();
};

class RoomManager
{
public:
    RoomManager();
    ~RoomManager();
};

struct PresentationEntry
{
};

class PresentationsDataSupplier
{
public:
    PresentationsDataSupplier();
    ~PresentationsDataSupplier();
};

struct ViewProject
{
};

class ViewDataSupplier
{
public:
    ViewDataSupplier();
    ~ViewDataSupplier();
};
