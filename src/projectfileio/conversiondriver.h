// ConversionDriver: turns a reader (any DataProvider) into a multi-resolution project, or adds
// a time point or a placed fragment of voxels to an existing one.
//
// The driver is a handle on a shared conversion state (input, output project, worker pool,
// progress, start time, asynchronous worker thread); copies share it, and the last handle to
// go waits for a running asynchronous conversion. Runs of one state happen one at a time.
//
// Leaves are read on the converting thread (box by box down the octree for readers with
// arbitrary reads, plane by plane otherwise; the planes of TIFF files, whose reader serves
// several threads, on the driver's pool as well); downsampling and the building of coarser levels
// run on the driver's pool, compression and writing on the project's. Every block held by a
// conversion is charged to the project's memory reserver, whose limit each run sets to the block
// part of GetMinimalNeededRAM() (or the least a run does with, when the memory is short), so
// reading waits while the blocks in flight fill that budget; the
// rest of it (planes being read, records being compressed) the run bounds by how many it makes at
// once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>

#include "foundation/voxels/ireader.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/project.h"

class ConversionDriver
{
public:
    ConversionDriver();
    // A second handle on other's conversion state.
    ConversionDriver(const ConversionDriver& other);
    ConversionDriver& operator=(const ConversionDriver& other);
    ~ConversionDriver();

    // Keep copies: the driver shares the input's reader and the output's implementation.
    void SetInput(DataProvider input);
    void SetOutput(ProjectIO::Project output);

    // Converts every time point of the input into the output, which must be a new project made
    // by ProjectIO::CreateProject, and completes it. Returns when done; the percentage is then
    // exactly 100 (also when the input or output is missing, which is reported), unless the run
    // stopped (HasStopped).
    void Start();
    // Records the start time, waits for an earlier asynchronous run of this state, and runs
    // Start on a thread of the driver. The percentage is 0 and HasStopped false when this
    // returns. The run follows the calling thread's error capture, as a task queued on the pool
    // would (ErrorCapture::Follow).
    void StartAsynchronous();
    // Converts the input's first time point into the output's next one (index = its frame count)
    // with the output's block size and pyramid height. Returns when done.
    void AddTimepoint();
    // Writes the fragment into the blocks of time point frame, placed by transformation (from
    // fragment voxels to voxels of the finest level), and rebuilds the coarser blocks above it.
    // Returns when done.
    void AddImageFragment(const Raster& fragment, const glm::mat4& transformation, int frame);

    // 0 to 100; exactly 100 once a run has ended, below 100 for good when it stopped.
    float GetPercentage() const;
    // Waits until the current run has ended (the percentage reads 100) or stopped (HasStopped),
    // or for timeout at most; true when it has. A caller that shows the progress waits here
    // between its updates instead of asking again and again, and sees the end at once.
    bool WaitForEnd(std::chrono::milliseconds timeout) const;
    // Whether the current or last run stopped before its end: a volume too large for a project,
    // blocks that need more memory than the budget allows (the run would wait for ever), an
    // exception in reading, building or writing (memory that ran out included), a block or index
    // that could not be written. The output is then incomplete (a new project is left
    // unfinished, so that it opens as interrupted); a polling caller checks this beside the
    // percentage. Every exit of a run that did not stop reads 100.
    bool HasStopped() const;
    // Why the run stopped; empty when it did not.
    std::string GetStopReason() const;
    // Asks the current run to stop (a caller that gave up waiting for it): it reads no further
    // input and ends as stopped, with reason, once the reads and writes under way are done. A
    // read that never returns keeps it running. Nothing when no run is under way.
    void Stop(const std::string& reason);
    // Reads of the input that failed (or gave a block of another size or type) in the current
    // or last run. The first one stops the run (HasStopped, the reason naming the read and what
    // its reader reported); reads under way at that moment may add to the count.
    int GetFailedReads() const;
    // Seconds since the last recorded start time.
    float GetElapsedTime() const;
    // Estimated seconds to the end: e / (p * 0.01 + 0.000001) - e, never negative.
    float GetRemainingTime() const;
    // Bytes a run over the current input holds at most (0 without an input). A run of plane
    // reads over a volume of several slabs holds two slabs of leaves where the memory allows
    // it, reading the next while the last is written; with less memory it does with one.
    size_t GetMinimalNeededRAM() const;
    // Available physical memory in bytes.
    size_t GetFreeRAM() const;
    // The cache size of the output project; 0 without an input.
    size_t GetRAMLimit() const;
    // Sets the output project's cache limit; ignored without an input. Every run replaces it
    // with the block part of GetMinimalNeededRAM() while it converts.
    void SetRAMLimit(size_t bytes);
    // The largest block a conversion makes, in voxels (0x4000000).
    static size_t GetMaxBlockSize();
    // The conversion state this handle shares with its copies, to tell handles of one
    // conversion from those of others; it keeps nothing alive.
    std::weak_ptr<const void> StateId() const { return m_owner; }

private:
    struct State;
    struct Owner;
    std::shared_ptr<Owner> m_owner;
};
