// LocalDBImporter: the one-time import of the legacy notebook database ("localdb.sqlite" with
// its picture folder "media", in the per-user application-data folder) into the card store,
// run while the object is constructed.
//
// Every notebook card becomes a card with its poses, its render settings (the attachment's
// render kind, enabled options and sliders) and its picture (base 64 of the file, and of a
// quarter-size PNG thumbnail), stored under its old id. The database and "media" are deleted
// only when every card was stored whole; otherwise (a card without its picture, a second card of
// one id, a pose that does not parse, a table that cannot be read whole, a store write that
// failed) they are renamed aside with ".imported" appended, so that nothing is lost and the
// import does not run again, and what was left out is logged.
//
// The database is outside input: only tables are read (a view's query may never end), each
// with a bound on its rows, on the length of its values and on the work SQLite spends; a picture
// is read only when it is a regular file of at most 256 MiB, and decoded for its thumbnail only
// when it has at most 8192 x 8192 pixels.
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
    // Cards stored and cards left out by the import, and the stored cards that lost a part (a
    // pose that does not parse).
    int GetImportedCount() const { return m_imported; }
    int GetSkippedCount() const { return m_skipped; }
    int GetPartialCount() const { return m_partial; }

private:
    std::string m_dbPath;
    int m_imported = 0;
    int m_skipped = 0;
    int m_partial = 0;
};
