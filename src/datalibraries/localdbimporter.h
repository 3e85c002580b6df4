// LocalDBImporter: the one-time import of the legacy notebook database ("localdb.sqlite" with
// its picture folder "media", in the per-user application-data folder) into the card store,
// run while the object is constructed.
//
// Every notebook card becomes a card with its poses, its render settings (the attachment's
// render kind, enabled options and sliders) and its picture (base 64 of the file, and of a
// quarter-size PNG thumbnail), stored under its old id. The database and "media" are deleted
// only when every card was stored; otherwise (a card without its picture, a table that cannot
// be read, a store write that failed) they are renamed aside with ".imported" appended, so that
// nothing is lost and the import does not run again, and the cards left out are logged.
#pragma once

#include <string>

class CardManager;

class LocalDBImporter
{
public:
    // Imports into cards (nothing without one, or without a legacy database).
    explicit LocalDBImporter(CardManager* cards);
    LocalDBImporter(const LocalDBImporter&) = delete;
    LocalDBImporter& operator=(const LocalDBImporter&) = delete;

    // The absolute path of the legacy database.
    const std::string& GetDBPath() const { return m_dbPath; }
    // Cards stored and cards left out by the import.
    int GetImportedCount() const { return m_imported; }
    int GetSkippedCount() const { return m_skipped; }

private:
    std::string m_dbPath;
    int m_imported = 0;
    int m_skipped = 0;
};
