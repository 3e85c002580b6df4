// The BossDB reader's handling of the service's replies, as a reply body reaches it: the first
// byte chooses the reply. Cutouts (0): the Blosc body of a box whose extents and voxel type come
// from the next four bytes; a cutout that is taken must be a raster of exactly that box. Records
// (1 to 3): a JSON body parsed as the HTTP layer parses it, then read as a coordinate frame, a
// channel record or a listing.
#include <cstdint>
#include <string>

#include <json/value.h>

#include "foundation/voxels/bossdbreader.h"
#include "fuzzsupport.h"
#include "misc/jsonparse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t kind = data[0] % 4;
    if (kind == 0)
    {
        if (size < 5)
            return 0;
        const glm::ivec3 box(1 + data[1] % 40, 1 + data[2] % 40, 1 + data[3] % 40);
        const Raster::DataType types[3] = {Raster::R8, Raster::R16, Raster::R32};
        const Raster::DataType type = types[data[4] % 3];
        Raster raster;
        std::string failure;
        if (BossDBReader::DecodeCutout(data + 5, size - 5, box, type, "cutout", raster, failure))
            Fuzz::Check(raster.Valid() && raster.GetSize() == box && raster.GetDataType() == type);
        else
            Fuzz::Check(!failure.empty());
        return 0;
    }
    Json::Value reply;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!SB::ParseJSON(text, reply))
        return 0;
    switch (kind)
    {
    case 1:
        if (BossDBReader::CheckCoordinateFrame(reply).empty())
            for (const char* key : {"x_start", "x_stop", "y_start", "y_stop", "z_start", "z_stop"})
                Fuzz::Check(reply[key].isInt());
        break;
    case 2:
        if (BossDBReader::CheckChannelRecord(reply).empty())
            Fuzz::Check(reply["datatype"].isString());
        break;
    default:
        for (const char* key : {"collections", "experiments", "channels"})
            BossDBReader::ListingTexts(reply, key);
        break;
    }
    return 0;
}
