// ProjectIO::Project: the copyable handle on a project implementation. Copies share the
// implementation, which is destroyed with its last handle; destroying a block-file project
// completes its files (index, metadata archive). Failures show only in results: false, 0, an
// empty raster or string. A handle emptied by Close gives those failure values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/filesystem/path.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "projectfileio/projectimplinterface.h"

namespace ProjectIO
{
class Project
{
public:
    // A handle on a new standard implementation: no file, PS_INVALID, cache bounds 0 and 2^40.
    Project();
    explicit Project(ProjectImplInterfacePtr impl);
    Project(const Project&) = default;
    Project& operator=(const Project&) = default;

    virtual void SetLiveAcquisitionDirectory(const std::string& directory);
    virtual std::string GetLiveAcquisitionDirectory();
    virtual void SetLiveFilesPerImage(int count);
    virtual int GetLiveFilesPerImage();
    virtual ~Project() = default;

    static Project CreateTestProject() { return Project(); }
    // Handles on new, unopened Imaris and MouseLight implementations (status PS_INVALID).
    static Project CreateImaris();
    static Project CreateMouselight();

    // Life cycle.
    void Init(DataType type, Channels channels, glm::ivec3 blockSize, int frames, int pyramidHeight);
    void FinilizeConversion();
    void Wait();
    // Stops the project's queues (queued reads are dropped, queued writes completed), then
    // releases this handle's share and leaves the handle empty.
    void Close();
    ProjectStatus GetStatus() const;
    // What is damaged in a block file that opened from the sections it still holds (it is then
    // valid and read-only, and the blocks whose records were lost fail to read); empty for a
    // whole file and for other kinds of projects.
    std::string GetDamage() const;

    // Blocks.
    bool AddBlock(Raster raster, int frame, int node, MemoryReservation reservation, bool keepInCache);
    Raster GetBlock(int frame, int node, bool load);
    Raster GetBlock(int frame, int node, bool load, std::function<bool()> wanted);
    Raster GetBlockSynchronous(int frame, int node, MemoryReservation reservation, bool keepInCache);
    bool DoesBlockExist(int frame, int node);
    // Copies boxes of blocks of frame into target (ProjectImplInterface::CopyBlockBoxes); all
    // false without an implementation.
    std::vector<bool> CopyBlockBoxes(int frame, const std::vector<BlockBox>& boxes, Raster& target);

    // Cache.
    MemoryReserver GetReserver();
    uint64_t GetCacheSize();
    void SetMinCacheSize(uint64_t bytes);
    void SetMaxCacheSize(uint64_t bytes);
    uint64_t GetMaxCacheSize() const;
    void UpdateCacheSize();
    void FreeBlock();

    // Geometry and format.
    int GetFrameCount() const;
    int GetPyramidHeight() const;
    int GetTreeK() const;
    Channels GetChannelCount() const;
    DataType GetDataType() const;
    glm::ivec3 GetBlockSize() const;
    glm::vec3 GetVoxelSize();
    // 2^pyramid height x block size x voxel size.
    glm::vec3 GetProjectDimensions();
    boost::filesystem::path GetPathToVxgFile() const;
    std::string GetProjectName();
    std::string GetProjectHash() const;
    glm::mat4 GetSWCTransform() const;

    // Project-wide metadata (keys without an experiment).
    void SetVoxelSize(glm::vec3 voxelSize);
    // "voxelUnit"; "??" when never set. The stored bytes B5 6D read as "μm".
    void SetVoxelUnit(const std::string& unit);
    std::string GetVoxelUnit();
    // "valueMapping": how the conversion's source changed its stored values to fit the voxel
    // type (IReader::GetValueMapping); empty when it did not.
    void SetValueMapping(const std::string& mapping);
    std::string GetValueMapping();
    void SetProjectCreationTime();
    std::string GetProjectCreationTime();
    void SetCitation(const std::string& citation);
    std::string GetCitation();
    void SetSampleWeight(float weight);
    float GetSampleWeight();
    uint64_t GetTotalGrayLevelEstimate(int channel);
    void SetAcquisitionCoordinate(const glm::vec3& coordinate);
    glm::vec3 GetAcquisitionCoordinate();
    // Stores the SHA-256 of the voxel bytes of block (0, 0) under "blockHash", once the block
    // has been read (waiting at most a minute; nothing when the block size is 0).
    void CreateBlockHash();
    std::string GetBlockHash();

    DBAccessor GetDBAccessor();
    std::string GetCurrentExperiment();
    void SetCoordinateFrame(const CoordinateFrame& frame);
    // Copies "activeRenderer", "palette" and the "renders" group of other's current experiment
    // into this project's current experiment.
    void CopyShaderSettingsFromProject(Project& other);

    // The implementation (empty after Close), for the members of the metadata interface and
    // the live project builder.
    const ProjectImplInterfacePtr& GetImpl() const { return m_impl; }

private:
    ProjectImplInterfacePtr m_impl;
};

// Creates the project directory/name (erasing what was there) with its block file
// name.vxg and a new metadata store; the status is PS_INVALID until Init. A project of that
// directory that is open (in this or another process) is not erased: the assertion "Couldn't
// overwrite project, it may be opened by other instance. Failed with error: %s" and an
// unopened project.
Project CreateProject(const boost::filesystem::path& directory, std::string name);
// True when path names a project made by CreateProject in this process (a handle on it still
// alive) that has not been initialised yet: an empty project that a live acquisition's first
// image will give its geometry. Its block file is empty until then.
bool AwaitsFirstImage(const boost::filesystem::path& path);
// Opens a project: a block-file project or an Imaris file (any path that resolves to one), or a
// MouseLight description (a ".json" path, through OpenMouselight). While a handle on a project is
// alive, opening it again gives a handle on the same implementation. The status tells how the
// file was found.
Project OpenProject(const boost::filesystem::path& path);

// The implementation open in this process for file (a block file, an Imaris file or a MouseLight
// description), or else the one open() makes, recorded so that later opens of file share it
// while a handle on it lives.
ProjectImplInterfacePtr OpenShared(const boost::filesystem::path& file,
                                   const std::function<ProjectImplInterfacePtr()>& open);
} // namespace ProjectIO
