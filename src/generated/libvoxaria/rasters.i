// Voxel blocks (Raster), memory reservations and the render-scheme catalogue with its records.
// A Raster copy shares the voxel buffer of the raster it was copied from.

%{
#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
%}

class Raster
{
public:
    enum DataType
    {
        R8 = 0,
        R16 = 1,
        R32 = 2,
        RG8 = 3,
        RG16 = 4,
        RG32 = 5,
        RGB8 = 6,
        RGB16 = 7,
        RGB32 = 8,
        RGBA8 = 9,
        RGBA16 = 10,
        RGBA32 = 11,
        RF = 12,
        RGF = 13,
        RGBF = 14,
        RGBAF = 15,
        RHF = 16,
        RGHF = 17,
        RGBHF = 18,
        RGBAHF = 19
    };

    // Empty: no data, size (0, 0, 0).
    Raster();
    ~Raster();

    bool Valid() const;
    glm::ivec3 GetSize() const;
    Raster::DataType GetDataType() const;
    size_t GetDataSize() const;
    // The data's byte length plus 16.
    size_t size() const;
    // The address of scan line (y, z) inside the raster's own buffer, at the aligned stride
    // (bytes per voxel x size x rounded up to 4) or at the packed one; valid while the data lives.
    unsigned char* GetScanLinePtr(int y, int z, bool aligned = true);

    // Rasters by value are copies sharing the host raster's voxel buffer; results are new
    // rasters the host deletes.
    void AssignMemoryReservation(MemoryReservation reservation);
    void Clear(glm::ivec3 pos, glm::ivec3 size);
    static Raster Combine(Raster a, Raster b);
    static Raster Combine(Raster a, Raster b, Raster c);
    static Raster Combine(Raster a, Raster b, Raster c, Raster d);
    static Raster ConstructEmpty(Raster::DataType type, glm::ivec3 size);
    static Raster ConstructEmpty(Raster const& other);
    static Raster ConstructEmptyFileMapped(Raster::DataType type, glm::ivec3 size, std::string const& path);
    static Raster ConstructFromData(Raster::DataType type, glm::ivec3 size, std::shared_ptr< uint8_t > data);
    Raster ConvertTo8Bit() const;
    Raster ConvertTo16Bit() const;
    Raster ConvertToFloat() const;
    Raster Inverse() const;
    Raster ConvertToR16Bit(int channel) const;
    Raster ExtractChannel(int channel) const;
    Raster LinearTransform(float a, float b) const;
    Raster MirrorY();
    Raster Crop(glm::ivec3 pos, glm::ivec3 size) const;
    Raster DownSample2X(glm::ivec3 const& border = glm::ivec3(0, 0, 0)) const;
    Raster Resize(glm::ivec3 const& size, bool aligned = true);
    void Place(Raster const r, glm::ivec3 pos);
    void PlaceResized(Raster const r, glm::ivec3 pos, glm::ivec3 size);
    void Export(std::string path) const;
    void Import(std::string path);
    size_t GetBytesPerVoxel() const;
    static size_t GetBytesPerVoxel(Raster::DataType type);
    void SetDataType(Raster::DataType type);
    static glm::ivec3 GetMask(int i);
    size_t GetScanLineSize() const;
    size_t GetScanLineSizeAligned() const;
};

// A memory budget, called virtually. Reset takes two callbacks the host received from the
// engine (it has no constructor of them): the first runs on every reservation, the second when
// memory must be given back.
%nodefaultctor IMemoryReserverImpl;
class IMemoryReserverImpl
{
public:
    virtual ~IMemoryReserverImpl();

    virtual size_t GetLimit();
    virtual size_t GetUsed();
    virtual void Release(size_t bytes);
    virtual void SetLimit(size_t bytes);
    %extend {
        void Reserve(size_t additionalSpace) { $self->Reserve(additionalSpace); }
        void Reset(std::function< void () > onReserve, std::function< void () > purge)
        {
            $self->Reset([onReserve](size_t) { if (onReserve) onReserve(); }, purge);
        }
    }
};

// A reservation of size 0 holding no reserver.
// A reservation's copies share its data; its bytes go back when the last copy goes.
class MemoryReservation
{
public:
    MemoryReservation();
    ~MemoryReservation();

    MemoryReservation MakeAReservation(size_t size);
    MemoryReservation SplitOff(size_t size);
};

namespace Json
{
class Value;
}
namespace ProjectIO
{
class Project;
}
namespace SB
{
class Texture;
}
class TransferFunction;
class Core;

// The render-scheme catalogue of a project: its renders (borrowed pointers into the catalogue's
// own list, never deleted by the host) and palettes. A render index outside the catalogue, a
// variant index outside a render's variants, a slider component or a threshold channel outside
// 0 to 3 is reported to the host's
// argument-out-of-range callback and changes nothing (a render: null; a threshold: (0, 1)).
// Members that touch GPU objects (AddPalette, ApplyCurrentPalette, Apply, Reload) run on the
// thread that holds the GL context.
%typemap(memberin) SB::Shader %{ if (arg1) $1 = $input; %}
class RenderSchemes
{
public:
    RenderSchemes();
    ~RenderSchemes();

    class Render
    {
    public:
        Render();
        Render(std::string name, std::string fshader, std::string vshader, std::string defaultDefines);
        ~Render();

        struct Option
        {
            std::string name;
            std::string text;
            std::string icon;
            std::string defines;
            std::string hideif;
            std::string addDivider;
        };
        struct Rule
        {
            std::string condition;
            std::vector< std::string > activated;
            std::vector< std::string > deactivated;
        };
        struct Variant
        {
            std::map< std::string,RenderSchemes::Render::Option > options;
            SB::Shader shader;
        };

        void ActivateVariant();
        void Apply();
        void ResetParametersStatus();
        void Deserialize(Json::Value value);
        Json::Value Serialize() const;
        void EnableOption(std::string const& name, bool enable, bool applyRules);
        bool IsOptionEnabled(std::string const& name) const;
        int GetActiveVariant() const;
        %extend {
            void SetActiveVariant(int index)
            {
                if (index < 0 || size_t(index) >= $self->GetVariants().size())
                {
                    lumetra::flatapi::ReportArgument(SWIG_CSharpArgumentOutOfRangeException,
                                                     "the variant index is outside the render's variants", "index");
                    return;
                }
                $self->SetActiveVariant(index);
            }
        }
        std::string GetName() const;
        std::vector< RenderSchemes::Render::FloatParameter >& GetFloatVect();
        std::vector< RenderSchemes::Render::Vec2Parameter >& GetVect2();
        std::vector< RenderSchemes::Render::Vec3Parameter >& GetVect3();
        std::vector< RenderSchemes::Render::Vec4Parameter >& GetVect4();
        std::vector< RenderSchemes::Render::Option >& GetOptions();
        SB::Shader* GetShader();
        %extend {
            glm::vec2 GetNativeThreshold(int channel, bool perChannel)
            {
                if (channel < 0 || channel > 3)
                {
                    lumetra::flatapi::ReportArgument(SWIG_CSharpArgumentOutOfRangeException,
                                                     "the channel is 0 to 3", "channel");
                    return glm::vec2(0.0f, 1.0f);
                }
                return $self->GetNativeThreshold(channel, perChannel);
            }
            void SetSliderValue(int index, float value)
            {
                if (index < 0 || index > 3)
                {
                    lumetra::flatapi::ReportArgument(SWIG_CSharpArgumentOutOfRangeException,
                                                     "the slider component is 0 to 3", "index");
                    return;
                }
                $self->SetSliderValue(index, value);
            }
        }
        std::pair< glm::vec4,glm::vec4 > GetNativeThresholds(int channelCount);
        glm::vec4 GetSliderValues() const;
        void SaveSliderValue(int channel);
        void Reload(std::vector< RenderSchemes::Render::Option > const& extraOptions);
        void SetOptionsAndRules(std::vector< RenderSchemes::Render::Option > const& options,
                                std::map< std::string,RenderSchemes::Render::Rule,std::less< std::string > > const& rules);
        void SetParametersStatusIfName(char const* uniform, SB::Shader::SB_TYPE type);
        std::map< std::string,std::string > ToMap() const;
        void ToggleIntensityByChannel(int channel, bool on, Core* core);
    };

    %extend {
        void ActivateRender(int index, bool direct = false)
        {
            if (index < 0 || index >= $self->GetRenderCount())
            {
                lumetra::flatapi::ReportArgument(SWIG_CSharpArgumentOutOfRangeException,
                                                 "the render index is outside the catalogue", "index");
                return;
            }
            $self->ActivateRender(index, direct);
        }
        void AddPalette(std::string& name, Raster& raster) { $self->AddPalette(name, raster); }
        bool HasPalette(std::string& name) const { return $self->HasPalette(name); }
        RenderSchemes::Render* GetRender(int index)
        {
            if (index < 0 || index >= $self->GetRenderCount())
            {
                lumetra::flatapi::ReportArgument(SWIG_CSharpArgumentOutOfRangeException,
                                                 "the render index is outside the catalogue", "index");
                return nullptr;
            }
            return $self->GetRender(index);
        }
        void LoadShaderSettings(ProjectIO::Project& project, int preset = 0) { $self->LoadShaderSettings(project, preset); }
        void SaveShaderSettings(ProjectIO::Project& project, int preset = 0) { $self->SaveShaderSettings(project, preset); }
        %apply char const *NONNULL_TEXT { char const* path };
        static void OpenSchemeFile(char const* path) { RenderSchemes::OpenSchemeFile(path); }
        %clear char const* path;
    }
    void ApplyCurrentPalette();
    void ApplyCurrentRender();
    void DecreaseCurrentRender();
    void IncreaseCurrentRender();
    void NextPalette();
    void PreviousePalette();
    void Deserialize(Json::Value value);
    Json::Value Serialize() const;
    static void Free();
    std::shared_ptr< SB::Texture > GetCurrentPalette();
    std::string GetCurrentPaletteID() const;
    int GetCurrentPaletteIDint() const;
    void SetCurrentPalette(std::string key);
    void SetCurrentPalette(int number);
    Raster GetRaster() const;
    TransferFunction* GetTransferFunction();
    RenderSchemes::Render* GetCurrentRender();
    int GetRenderCount() const;
    RenderSchemes::Render* GetSliceRender();
    int GetCurrentRenderID() const;
    %extend {
        void SetCurrentRenderID(int index)
        {
            if (index < 0 || index >= $self->GetRenderCount())
            {
                lumetra::flatapi::ReportArgument(SWIG_CSharpArgumentOutOfRangeException,
                                                 "the render index is outside the catalogue", "index");
                return;
            }
            $self->SetCurrentRenderID(index);
        }
    }
};
