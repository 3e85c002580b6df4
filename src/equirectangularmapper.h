// EquirectangularMapper: the table that turns six cube faces into an equirectangular panorama,
// one entry per panorama pixel: which face (0 bottom, 1 left, 2 front, 3 right, 4 back, 5 top)
// and which pixel of it. Built once per stereo picture and used for both eyes.
//
// The panorama is outputWidth x outputHeight pixels: 4F x 2F for the PC layout (all longitudes)
// and 2F x 2F for the phone layout (the front half), F being the face size. Face coordinates
// are truncated to whole pixels and kept inside the face (an exact face edge would otherwise
// give F, one past the last pixel).
#pragma once

#include <vector>

class EquirectangularMapper
{
public:
    struct Entry
    {
        int face = 0;
        double u = 0.0;
        double v = 0.0;
    };

    // faceSize F; phone: the phone layout (half the longitudes).
    EquirectangularMapper(int faceSize, bool phone);

    // Fills the table: for every column and row the face and face coordinates of MapPixel.
    void BuildTable();
    // Maps one panorama pixel: sets face, u and v (and the angles and direction).
    void MapPixel(unsigned column, unsigned row);
    // The table entry of a panorama pixel (index column x outputHeight + row).
    const Entry& At(unsigned column, unsigned row) const
    {
        return table[size_t(column) * outputHeight + row];
    }
    // The face pixel of a table entry as whole pixels inside the face.
    int PixelU(const Entry& entry) const;
    int PixelV(const Entry& entry) const;

    int faceWidth = 0;
    int faceHeight = 0;
    double halfFace = 0.0;
    double verticalRange = 0.0;
    double horizontalRange = 0.0;
    unsigned outputHeight = 0;
    unsigned outputWidth = 0;
    int face = 2;
    double u = 0.0;
    double v = 0.0;
    double faceAngle = 0.0;
    double epsilon = 0.001;
    double longitudeScale = 1.0;
    double latitudeScale = 1.0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double longitude = 0.0;
    double latitude = 0.0;
    double faceEdgeLatitude = 0.0;
    std::vector<Entry> table;
};
