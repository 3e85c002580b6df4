// Encodes raw RGB frames into an MP4 file through the video writer (KeyFrameCaptureReceiver, as a
// key-frame capture feeds it) and prints "key value" lines: the seconds from opening the writer to
// the finished file, and the frames written. Run by bench/video_writer_vs_ffmpeg.py beside the
// ffmpeg program on the same frames.
//
//     lumetra-video-job FRAMES.rgb WIDTH HEIGHT COUNT OUT RESOURCES
//
// FRAMES.rgb holds whole frames of packed RGB24, top row first (as ffmpeg's rawvideo reads them);
// frame i of the video is frame i modulo their number. OUT is the output without ".mp4". The
// frames are laid out as captured pictures (rows bottom-up) before the clock starts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "capture/keyframecapturereceiver.h"
#include "configsettings/configmanager.h"
#include "foundation/voxels/raster.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

int main(int argc, char** argv)
{
    if (argc < 7)
    {
        std::fprintf(stderr, "usage: %s FRAMES.rgb WIDTH HEIGHT COUNT OUT RESOURCES\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), count = std::atoi(argv[4]);
    if (width < 2 || height < 2 || width > 16384 || height > 16384 || count < 1)
    {
        std::fprintf(stderr, "no picture size or count\n");
        return 2;
    }
    SB::FileSystem::AddResourcesSearchPath(argv[6]);
    ConfigManager::SetIntVariable("captureFrameRate", 30);

    const size_t frameBytes = size_t(width) * size_t(height) * 3;
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    const std::streamoff fileBytes = in ? std::streamoff(in.tellg()) : 0;
    const size_t unique = size_t(fileBytes) / frameBytes;
    if (unique == 0)
    {
        std::fprintf(stderr, "%s holds no whole frame of %d x %d\n", argv[1], width, height);
        return 1;
    }
    in.seekg(0);
    std::vector<Raster> frames;
    std::vector<char> row(size_t(width) * 3);
    for (size_t f = 0; f < unique; ++f)
    {
        Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
        if (!raster.Valid())
            return 1;
        // The file's top row is the picture's last stored row.
        for (int y = 0; y < height; ++y)
        {
            in.read(row.data(), std::streamsize(row.size()));
            std::memcpy(raster.GetScanLinePtr(height - 1 - y, 0), row.data(), row.size());
        }
        frames.push_back(std::move(raster));
    }
    if (!in)
    {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }

    const auto start = std::chrono::steady_clock::now();
    int written = 0;
    {
        // The end time that lets exactly count frames through: done after frame count.
        KeyFrameCaptureReceiver writer(argv[5], glm::ivec2(width, height), 2147483647, nullptr);
        if (!writer.IsOpen())
            return 1;
        for (int i = 0; i < count; ++i)
            writer.PushFrame(frames[size_t(i) % frames.size()]);
        written = writer.GetFramesWritten();
    } // the encoder is drained and the file finished
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds %.6f\nframes %d\n", seconds, written);
    return written == count ? 0 : 1;
}
