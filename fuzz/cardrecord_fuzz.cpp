// Cards as they come from card files and the card store (the binary form, after a 'b') and from
// the host and other libraries (the JSON form, after a 'j'; also a text of pose JSON as a
// library import hands it over). Everything a card then offers is walked: its JSON form, its
// binary form read back.
//
// Checked: a card read from anything writes a binary form that reads back to a card writing the
// same bytes (a store that does not keep what it reads would change the user's cards).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <json/json.h>

#include "cards/cardrecord.h"
#include "fuzzsupport.h"
#include "misc/jsonparse.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbserialisation.h"

namespace
{
std::string Binary(const CardRecord& card)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), "card.vxc");
    SB::Write(file, card);
    const char* p = file.GetPointerConst();
    return p ? std::string(p, file.GetSize()) : std::string();
}

CardRecord FromBinary(const std::string& bytes)
{
    CardRecord card;
    SB::FileHandle file(new SB::MemoryFile(bytes.data(), bytes.size()), "card.vxc");
    SB::Read(file, card);
    return card;
}

void Walk(const CardRecord& card)
{
    Json::StreamWriterBuilder builder;
    Json::writeString(builder, card.ToJson());
    const std::string first = Binary(card);
    const std::string second = Binary(FromBinary(first));
    if (first != second)
    {
        std::fprintf(stderr, "card: written %zu bytes, read back and written %zu bytes\n", first.size(), second.size());
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] == 'j')
    {
        Json::Value value;
        if (SB::ParseJSON(bytes, value))
        {
            CardRecord card;
            card.FromJson(value);
            Walk(card);
        }
        CardRecord posed;
        posed.PoseFromJson(Json::Value(bytes));
        posed.ScenePoseFromJson(Json::Value(bytes));
        Walk(posed);
    }
    else
        Walk(FromBinary(bytes));
    return 0;
}
