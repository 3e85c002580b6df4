// The legacy notebook import: a database made with Python's sqlite3 and pictures made with
// Pillow become cards; the legacy files go only when every card was stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cards/cardmanager.h"
#include "common/testutil.h"
#include "datalibraries/libraryhome.h"
#include "datalibraries/localdbimporter.h"
#include "misc/base64.h"

namespace stdfs = std::filesystem;

namespace
{
// Tables as the earlier product had them; columns the import does not use are filled anyway.
const char* const kMakeDatabase = R"PY(
import sqlite3, sys, os
from PIL import Image
folder, missing = sys.argv[1], sys.argv[2] == '1'
os.makedirs(os.path.join(folder, 'media'), exist_ok=True)
Image.new('RGB', (64, 40), (200, 10, 10)).save(os.path.join(folder, 'media', 'a.png'))
Image.new('RGB', (8, 8), (0, 0, 255)).save(os.path.join(folder, 'media', 'b.png'))
db = sqlite3.connect(os.path.join(folder, 'localdb.sqlite'))
db.execute('CREATE TABLE OstrelNotebookBackend_volumeattachment(id INTEGER, project TEXT, kind TEXT, pose TEXT, options TEXT, frame INTEGER)')
db.execute('CREATE TABLE OstrelNotebookBackend_slidertable(id INTEGER, name TEXT, value REAL, attachment INTEGER)')
db.execute('CREATE TABLE OstrelNotebookBackend_card(c0, title TEXT, picture TEXT, description TEXT, c4, c5, c6, pose TEXT, c8, c9, cardid TEXT, c11, attachment INTEGER, c13, c14, c15, c16)')
db.execute("INSERT INTO OstrelNotebookBackend_volumeattachment VALUES (1, 'Brain', 's', '{\"position\": {\"X\": 1, \"Y\": 2, \"Z\": 3}, \"scale\": {\"X\": 2, \"Y\": 2, \"Z\": 2}}', ',Shadows,Clip', 4)")
for i, (name, value) in enumerate([('intensityR', 1.0), ('intensityG', 0.5), ('intensityB', 0.25), ('opacity', 0.8)]):
    db.execute('INSERT INTO OstrelNotebookBackend_slidertable VALUES (?, ?, ?, 1)', (i, name, value))
pose = '{"position": {"X": 0.5, "Y": 0, "Z": 1.5}, "rotation": {"X": 0, "Y": 0, "Z": 0, "W": 1}}'
row = [0, 'First', 'a.png', 'Desc', 0, 0, 0, pose, 0, 0, 'card1', 0, 1, 0, 0, 0, 0]
db.execute('INSERT INTO OstrelNotebookBackend_card VALUES (' + ','.join('?' * 17) + ')', row)
# No attachment row, NULL title and description.
row = [0, None, 'b.png', None, 0, 0, 0, None, 0, 0, 'card2', 0, 99, 0, 0, 0, 0]
db.execute('INSERT INTO OstrelNotebookBackend_card VALUES (' + ','.join('?' * 17) + ')', row)
if missing:
    row = [0, 'Lost', 'gone.png', '', 0, 0, 0, pose, 0, 0, 'card3', 0, 1, 0, 0, 0, 0]
    db.execute('INSERT INTO OstrelNotebookBackend_card VALUES (' + ','.join('?' * 17) + ')', row)
db.commit()
)PY";

// Prints what an outside JSON parser and Pillow make of a card's settings and pictures.
const char* const kCheckCard = R"(
import base64, io, json, sys
from PIL import Image
s = json.loads(sys.argv[1])
r = s['Renders'][s['ActiveRenderer']]
full = Image.open(io.BytesIO(base64.b64decode(sys.argv[2])))
thumb = Image.open(io.BytesIO(base64.b64decode(sys.argv[3])))
print(s['ActiveRenderer'], r['EnabledOptions'], repr(r['Sliders']['u_intensity_rgb']), r['Sliders']['u_opacity'],
      full.size, thumb.size, thumb.convert('RGB').getpixel((0, 0)))
)";

// Fixture for the notebook import. Local() is the folder in which the tests plant the legacy
// database and its media folder, and where they look afterwards for what was removed or renamed.
class NotebookImport : public LibraryTest::LibraryHome
{
protected:
    stdfs::path Local() const { return Dir().Path() / "home" / "LocalAppData" / "Voxaria"; }
    // Runs kMakeDatabase with the folder as argv[1] and "1" or "0" as argv[2]; "1" adds a third
    // card whose picture gone.png is never created. It returns void because ASSERT_EQ leaves a
    // function by a plain return, which ends this helper but not the test that called it.
    void MakeDatabase(bool withMissingPicture)
    {
        stdfs::create_directories(Local());
        std::string output;
        ASSERT_EQ(TestUtil::RunPython(kMakeDatabase, {Local().string(), withMissingPicture ? "1" : "0"}, &output), 0)
            << output;
    }
};
} // namespace

TEST_F(NotebookImport, CardsWithSettingsAndPicturesThenTheLegacyFilesGo)
{
    // Two cards: card1 points at attachment 1, which exists, and card2 at attachment 99, which has
    // no row.
    MakeDatabase(false);
    CardManager cards;
    {
        TestUtil::LogCapture log;
        // The constructor does the whole import. The counts are ready as soon as it returns, and
        // no further call is made on the importer.
        LocalDBImporter importer(&cards);
        EXPECT_EQ(importer.GetImportedCount(), 2) << log.Text();
        EXPECT_EQ(importer.GetSkippedCount(), 0);
    }
    // Nothing was skipped, so the database and the media folder are both deleted, not renamed as
    // they are when a card is left behind.
    EXPECT_FALSE(stdfs::exists(Local() / "localdb.sqlite"));
    EXPECT_FALSE(stdfs::exists(Local() / "media"));

    // The project half of the key is not in the card row. It comes from the volumeattachment row
    // whose id equals the card's attachment column: 1 leads to 'Brain'.
    const CardRecord first = cards.GetCard("Brain", "card1");
    EXPECT_EQ(first.m_title, "First");
    EXPECT_EQ(first.m_description, "Desc");
    EXPECT_EQ(first.m_imageFilename, "a.png");
    // The frame is the last column of the attachment row, not a value of the card itself.
    EXPECT_EQ(first.m_currentFrame, 4);
    EXPECT_TRUE(first.m_hasPose);
    // Two poses are kept apart: the card row's own pose gives the user position, the attachment
    // row's pose gives the scene position and scale.
    EXPECT_EQ(first.m_user_position, glm::vec3(0.5f, 0.0f, 1.5f));
    EXPECT_EQ(first.m_scene_position, glm::vec3(1, 2, 3));
    EXPECT_EQ(first.m_scene_scale, glm::vec3(2));
    std::string output;
    // The arguments must stay in this order, since the script reads the settings from argv[1], the
    // full picture from argv[2] and the thumbnail from argv[3].
    ASSERT_EQ(TestUtil::RunPython(kCheckCard, {first.m_shaderSettings, first.m_imageDataFull, first.m_imageDataThumbnail},
                                  &output),
              0)
        << output;
    // Kind 's' becomes the renderer Surface. ',Shadows,Clip' splits into two options, with no
    // empty one for the leading comma. The three intensity sliders join into one text with six
    // decimals each. Opacity 0.8 passes through a float and so prints as 0.800000011920929. The 64
    // x 40 picture gives a 16 x 10 thumbnail, a quarter of each side.
    EXPECT_EQ(output, "Surface ['Shadows', 'Clip'] '1.000000 0.500000 0.250000' 0.800000011920929 (64, 40) (16, 10) "
                      "(200, 10, 10)\n");
    // Compact text: the first space is the one inside the colour text.
    EXPECT_EQ(first.m_shaderSettings.find(' '), first.m_shaderSettings.find("1.000000 ") + 8);

    // No attachment: empty project name (key "::card2"), empty render name; NULL reads as empty.
    const ProjectCards unnamed = cards.GetProjectCards("");
    // ASSERT rather than EXPECT, because at() below throws when the key is absent.
    ASSERT_EQ(unnamed.count("card2"), 1u);
    const CardRecord& second = unnamed.at("card2");
    EXPECT_EQ(second.m_title, "");
    EXPECT_EQ(second.m_description, "");
    EXPECT_EQ(second.m_currentFrame, 0);
    // The settings keep their full shape without an attachment: the empty renderer name is still a
    // key in Renders, and the colour entry is there but empty. There is no u_opacity entry, as no
    // slider row belongs to attachment 99.
    EXPECT_EQ(second.m_shaderSettings,
              R"({"ActiveRenderer":"","Renders":{"":{"EnabledOptions":[],"Sliders":{"u_intensity_rgb":""}}}})");
    EXPECT_EQ(second.m_imageDataThumbnail.empty(), false) << "8 x 8 gives a 2 x 2 thumbnail";
}

TEST_F(NotebookImport, AMissingPictureKeepsTheLegacyFiles)
{
    // card3 names gone.png, which the script does not create, so it is the one card that cannot be
    // stored. card1 and card2 are the same as in the test above.
    MakeDatabase(true);
    CardManager cards;
    // Declared outside the block so that the messages can still be searched once the importer is
    // destroyed.
    TestUtil::LogCapture log;
    {
        LocalDBImporter importer(&cards);
        EXPECT_EQ(importer.GetImportedCount(), 2);
        EXPECT_EQ(importer.GetSkippedCount(), 1);
    }
    EXPECT_TRUE(log.Contains("the card \"Lost\" (card3) is not imported")) << log.Text();
    // One skipped card is enough to keep everything: the database and the whole media folder get
    // ".imported" added to their names, and a.png stays inside although its card was stored.
    EXPECT_FALSE(stdfs::exists(Local() / "localdb.sqlite"));
    EXPECT_TRUE(stdfs::is_regular_file(Local() / "localdb.sqlite.imported"));
    EXPECT_TRUE(stdfs::is_regular_file(Local() / "media.imported" / "a.png"));
    EXPECT_EQ(cards.GetCard("Brain", "card1").m_title, "First");
    // Asking for a card that was not stored gives a record with an empty title, which shows that
    // card3 left nothing behind under its id.
    EXPECT_EQ(cards.GetCard("Brain", "card3").m_title, "");

    // Nothing to import any more; a second start changes nothing.
    LocalDBImporter again(&cards);
    // The rename took away the name the importer looks for, so the second run finds no database,
    // and it leaves the renamed one where it is.
    EXPECT_EQ(again.GetImportedCount(), 0);
    EXPECT_TRUE(stdfs::is_regular_file(Local() / "localdb.sqlite.imported"));
}

TEST_F(NotebookImport, ADatabaseThatIsNotOneIsKept)
{
    stdfs::create_directories(Local());
    // Plain text under the database's name, with no media folder beside it: the importer has to
    // cope with both.
    Write(Local() / "localdb.sqlite", "this is not a database");
    CardManager cards;
    TestUtil::LogCapture log;
    LocalDBImporter importer(&cards);
    EXPECT_EQ(importer.GetImportedCount(), 0);
    // The content must come through byte for byte under the new name, even though nothing could be
    // read from it.
    EXPECT_EQ(Read(Local() / "localdb.sqlite.imported"), "this is not a database");
}

namespace
{
// Hostile notebook databases, one per case (argv[2]), in the tables' layout above.
const char* const kMakeHostileDatabase = R"PY(
import os, sqlite3, struct, sys, zlib
from PIL import Image
folder, case = sys.argv[1], sys.argv[2]
os.makedirs(os.path.join(folder, 'media'), exist_ok=True)
Image.new('RGB', (8, 8), (0, 0, 255)).save(os.path.join(folder, 'media', 'b.png'))
db = sqlite3.connect(os.path.join(folder, 'localdb.sqlite'))
db.execute('CREATE TABLE OstrelNotebookBackend_volumeattachment(id INTEGER, project TEXT, kind TEXT, pose TEXT, options TEXT, frame INTEGER)')
db.execute('CREATE TABLE OstrelNotebookBackend_slidertable(id INTEGER, name TEXT, value REAL, attachment INTEGER)')
db.execute("INSERT INTO OstrelNotebookBackend_volumeattachment VALUES (1, 'Brain', 's', '', ',Shadows', 0)")
columns = 'c0, title TEXT, picture TEXT, description TEXT, c4, c5, c6, pose TEXT, c8, c9, cardid TEXT, c11, attachment INTEGER, c13, c14, c15, c16'
pose = '{"position": {"X": 0.5, "Y": 0, "Z": 1.5}}'
def card(title, picture, cardid, pose=pose):
    db.execute('INSERT INTO OstrelNotebookBackend_card VALUES (' + ','.join('?' * 17) + ')',
               [0, title, picture, '', 0, 0, 0, pose, 0, 0, cardid, 0, 1, 0, 0, 0, 0])
if case == 'view':
    # Every read of the card "table" counts upwards for ever.
    db.execute('CREATE VIEW OstrelNotebookBackend_card AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) '
               "SELECT x, 'T', 'b.png', '', 0, 0, 0, '', 0, 0, 'v' || x, 0, 1, 0, 0, 0, 0 FROM n")
else:
    db.execute('CREATE TABLE OstrelNotebookBackend_card(' + columns + ')')
if case == 'rows':
    db.execute('WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100001) '
               "INSERT INTO OstrelNotebookBackend_volumeattachment SELECT x + 1, 'P', 's', '', '', 0 FROM n")
    card('Kept', 'b.png', 'k1')
if case == 'duplicate':
    card('First', 'b.png', 'same')
    card('Second', 'b.png', 'same')
if case == 'huge':
    # The header of a 16384 x 16384 RGBA picture (1 GiB of pixels) and a few bytes of its data.
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    with open(os.path.join(folder, 'media', 'huge.png'), 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 16384, 16384, 8, 6, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(b'\0' * 4096)) + chunk(b'IEND', b''))
    card('Huge', 'huge.png', 'h1')
if case == 'pose':
    card('Deep', 'b.png', 'd1', '[' * 100000)
if case == 'fifo':
    os.mkfifo(os.path.join(folder, 'media', 'pipe.png'))
    card('Pipe', 'pipe.png', 'p1')
    card('Plain', 'b.png', 'p2')
db.commit()
)PY";
} // namespace

// Every hostile database ends its import at once with a word naming the database; whatever was
// not imported whole stays (renamed aside), and what was imported is sound.
TEST_F(NotebookImport, HostileDatabasesEndAndKeepWhatWasNotImported)
{
    // One row per case. The name is also the script's argv[2], so each name here needs its branch
    // in kMakeHostileDatabase.
    const struct
    {
        const char* name;
        // Expected counts. In "pose" the card is stored without its pose, which makes it imported
        // and partial at once. In "duplicate" and "fifo" one card is stored and the other skipped.
        int imported, skipped, partial;
        // It does not follow from the counts alone: "view" and "rows" skip no card, yet their
        // database is kept because a table was not read to its end. In "huge" the card is stored
        // despite its refused picture and the database is deleted.
        bool kept; // the database renamed aside rather than deleted
        // Text that must appear in the log. Two limits show in it: "rows" has 1 + 100001 = 100002
        // attachment rows against 100000, and "huge" has 16384 x 16384 = 268435456 pixels against
        // 67108864.
        const char* logged;
    } cases[] = {
        {"view", 0, 0, 0, true, "OstrelNotebookBackend_card is not a table (view); it is not read"},
        {"rows", 1, 0, 0, true, "the table OstrelNotebookBackend_volumeattachment holds more than 100000 rows"},
        {"duplicate", 1, 1, 0, true, "the card \"Second\" (same) is not imported: an earlier card of \"Brain\" has the same id"},
        {"huge", 1, 0, 0, false, "the picture huge.png (16384 x 16384) has more than 67108864 pixels"},
        {"pose", 1, 0, 1, true, "the pose of the card \"Deep\" (d1) does not parse"},
        {"fifo", 1, 1, 0, true, "its picture \"pipe.png\" cannot be read: it is not a file"},
    };
    for (const auto& c : cases)
    {
        // Adds the case name to each failure inside the loop, as the assertions below are the same
        // lines for all cases.
        SCOPED_TRACE(c.name);
        // Each case needs an empty folder. A localdb.sqlite.imported left by "duplicate" would
        // otherwise still be there in "huge", which expects no such file.
        stdfs::remove_all(Local());
        stdfs::create_directories(Local());
        std::string output;
        ASSERT_EQ(TestUtil::RunPython(kMakeHostileDatabase, {Local().string(), c.name}, &output), 0) << output;
        CardManager cards;
        TestUtil::LogCapture log;
        // Reaching the next line is part of the test. The view yields rows without end, and
        // opening a FIFO that has no writer blocks, so both must be refused before they are read
        // or opened.
        LocalDBImporter importer(&cards);
        EXPECT_EQ(importer.GetImportedCount(), c.imported) << log.Text();
        EXPECT_EQ(importer.GetSkippedCount(), c.skipped) << log.Text();
        EXPECT_EQ(importer.GetPartialCount(), c.partial) << log.Text();
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        EXPECT_TRUE(log.Contains((Local() / "localdb.sqlite").string())) << "the database is named";
        // The original name is gone in both outcomes, deleted or renamed, so a later start does
        // not run into the same database again.
        EXPECT_FALSE(stdfs::exists(Local() / "localdb.sqlite"));
        EXPECT_EQ(stdfs::is_regular_file(Local() / "localdb.sqlite.imported"), c.kept);
    }
}

// The first of two cards of one id is the one stored; the second neither replaces it nor counts
// as imported.
TEST_F(NotebookImport, TheFirstCardOfAnIdStays)
{
    stdfs::create_directories(Local());
    std::string output;
    // Both cards of this case have the id 'same' and attachment 1, so they share the key of
    // project Brain and card same. They differ in their titles, First and Second.
    ASSERT_EQ(TestUtil::RunPython(kMakeHostileDatabase, {Local().string(), "duplicate"}, &output), 0) << output;
    CardManager cards;
    LocalDBImporter importer(&cards);
    EXPECT_EQ(cards.GetCard("Brain", "same").m_title, "First");
    // The size shows that the second card was not stored under some other id either.
    EXPECT_EQ(cards.GetProjectCards("Brain").size(), 1u);
}
