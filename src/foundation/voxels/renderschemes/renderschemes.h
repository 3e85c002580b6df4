// RenderSchemes: the render catalogue of one project, and the process-wide catalogue it copies.
//
// The volume is ray-cast with one of several render modes ("renders"). Which renders exist,
// which shader files they use, which options they offer and which uniforms the user can
// adjust is read once at start-up from the XML scheme file "shaders/RenderSchemes.xml"
// (OpenSchemeFile), which also compiles every shader variant of every render and loads the
// palettes. Every open project then owns one RenderSchemes, which copies the templates and
// palette tables at construction and keeps its own current render, active variants, option
// states, parameter values, palette and transfer function.
//
// Scheme file (XML; the root is the document's first element, whatever its name):
//   <global_option name="N" defines="D"/>         an option every render offers
//   <render name="" fshader="" vshader="">          one render
//     <defaultDefines list="L"/>                    start of every variant's file suffix
//     <parameter type="float|vec2|vec3|vec4" name="" uniform="" logScale="" double="" unit=""
//                multiChannel="" min="" max="" default=""/>
//     <option name="" text="" icon="" defines="" hideif="" addDivider=""/>
//     <option_rule condition="C"><active name=""/><inactive name=""/></option_rule>
//   </render>
// A flag is true when its text begins with 1, T, t, Y or y; numbers are read as atof reads
// them; vector values are blank-separated numbers (missing ones read 0). Parameters with
// logScale keep the natural logarithm of their value (min and max are given as logarithms,
// default linearly); with unit as well, the default is an offset above exp(min) and the value
// goes to the shader normalised to 0..1 (Parameter::GetValue).
//
// Variants: every combination of a render's options (its own, then the global ones) that the
// rules allow is compiled once at load time. Variant k of a rule-free render holds option j
// exactly when bit j of k is set. A variant's fragment shader is
// "shaders/DVR/" + fshader + defaultDefines + "-" + defines of each enabled option, highest
// option first, + ".fs"; the vertex shader is "shaders/DVR/" + vshader + ".vs"; both are
// compiled without defines, so every combination is a file of its own. A variant whose shader
// does not compile or link stays in the list (variant indices are shared between the users of
// a scene) but is marked invalid; drawing then uses the render's first valid variant.
//
// Texture units of the volume shaders: 0 u_voxels, 1 u_voxelsG, 2 u_noise, 3 u_texture,
// 4 u_depth, 5 u_colormap (palette or transfer function), 6 u_mask.
//
// Failure handling: a scheme file that is missing, has no root element, is not well-formed
// XML or holds fewer than four renders is refused (OpenSchemeFile returns false, logs the
// reason followed by "File:%s\nline:%d\n", and loads nothing). A catalogue built while the
// templates hold fewer than four renders gets one built-in fallback render instead, which has
// no drawable shader (Render::HasDrawableVariant is false): projects still open, and nothing
// indexes past the end. Indices that come from peers or stored settings (render, variant,
// channel) are range-checked; a bad one is logged and ignored.
//
// Ownership and threads: the process-wide tables are function-local statics, filled by
// OpenSchemeFile before the first project opens. A RenderSchemes belongs to its project. Every
// operation that touches GL (loading, construction's copies do not, Apply, palette and
// transfer-function uploads, settings loads that restore a palette) runs on the thread that
// owns the GL context; nothing here is locked.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/transferfunction.h"
#include "sbframework/sbshader/sbshader.h"

class Core;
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
class FBO;
class Texture;
} // namespace SB

class RenderSchemes
{
public:
    // The palette id that selects the transfer function.
    static const std::string k_transferFunctionPaletteID;
    // Renders a usable scheme file must hold: render 3 is the slice render.
    static constexpr int kMinimumRenders = 4;
    static constexpr int kSliceRender = 3;
    // Options per render (own and global) above which the combinations are not enumerated.
    static constexpr int kMaxOptionsPerRender = 10;
    // The value written into a channel's intensity to hide the channel.
    static constexpr float kIntensityOff = -19.0f;

    class Render
    {
    public:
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
            std::vector<std::string> activated;   // option names that must be enabled
            std::vector<std::string> deactivated; // option names that must be disabled
        };

        struct Variant
        {
            std::map<std::string, Option> options;
            // Held by value: copies of a variant name the same GL program.
            SB::Shader shader;
            // The shader compiled and linked.
            bool valid = false;
        };

        // One adjustable uniform; T is float, glm::vec2, glm::vec3 or glm::vec4.
        template <typename T> struct Parameter
        {
            std::string name;
            std::string uniform;
            T value{}; // as kept: the natural logarithm when logScale
            T min{};
            T max{};
            bool logScale = false;
            bool isDouble = false;
            bool unit = false;
            bool multiChannel = false;
            // The active variant's shader has this uniform with this parameter's type.
            bool status = false;

            // The value that goes to the shader, per component: value; exp(value) with
            // logScale; with unit as well, min((exp(value) - exp(min)) / (exp(max) - exp(min)),
            // exp(max)), and 0 where min and max are equal.
            T GetValue() const;
        };
        using FloatParameter = Parameter<float>;
        using Vec2Parameter = Parameter<glm::vec2>;
        using Vec3Parameter = Parameter<glm::vec3>;
        using Vec4Parameter = Parameter<glm::vec4>;

        // Empty; slider values (0, 0, 0, 0).
        Render();
        // Slider values all kIntensityOff.
        Render(std::string name, std::string fshader, std::string vshader, std::string defaultDefines);

        std::string GetName() const { return m_name; }
        int GetActiveVariant() const { return m_activeVariant; }
        std::vector<Option>& GetOptions() { return m_options; }
        const std::vector<Option>& GetOptions() const { return m_options; }
        std::map<std::string, Rule>& GetRules() { return m_rules; }
        std::vector<Variant>& GetVariants() { return m_variants; }
        const std::vector<Variant>& GetVariants() const { return m_variants; }
        const std::string& GetFragmentShader() const { return m_fragmentShader; }
        const std::string& GetVertexShader() const { return m_vertexShader; }
        const std::string& GetDefaultDefines() const { return m_defaultDefines; }
        std::vector<FloatParameter>& GetFloatVect() { return m_floatParameters; }
        std::vector<Vec2Parameter>& GetVect2() { return m_vec2Parameters; }
        std::vector<Vec3Parameter>& GetVect3() { return m_vec3Parameters; }
        std::vector<Vec4Parameter>& GetVect4() { return m_vec4Parameters; }
        glm::vec4 GetSliderValues() const { return m_sliderValues; }

        // The program drawing uses: the active variant's when it compiled, else the first
        // valid variant's; a shader without a program (GetProgramID() 0xFFFFFFFF) when the
        // render has no valid variant. Never null.
        SB::Shader* GetShader();
        // Whether GetShader gives a linked program.
        bool HasDrawableVariant() const;
        // Whether the active variant compiled.
        bool IsActiveVariantValid() const;

        // First parameter of that kind whose name equals name exactly; null when none.
        FloatParameter* FindFloatParameter(const std::string& name);
        Vec2Parameter* FindVec2Parameter(const std::string& name);
        Vec3Parameter* FindVec3Parameter(const std::string& name);
        Vec4Parameter* FindVec4Parameter(const std::string& name);

        // --- Variants and options --------------------------------------------------------

        // Recomputes every parameter's status for the active variant's shader.
        void ActivateVariant();
        // Switches to variant index; an index outside 0..count-1 is logged and ignored.
        void SetActiveVariant(int index);
        // Whether the active variant holds the option.
        bool IsOptionEnabled(const std::string& name) const;
        // Switches to the variant with name added (enable) or removed. When no variant has
        // that set and applyRules is on, the options the rule keyed by name deactivates are
        // switched off first and enabling is tried once more.
        void EnableOption(const std::string& name, bool enable, bool applyRules);
        // Makes the drawing program current (unless it already is) and uploads every
        // parameter's effective value to the uniform of its name, where the program has one.
        void Apply();
        // Rebuilds (compiles) all variants from the render's options followed by extraOptions.
        // The active variant index is kept when it is still in range, else it becomes 0.
        void Reload(const std::vector<Option>& extraOptions);
        // Replaces options and rules; the variants are rebuilt by the next Reload.
        void SetOptionsAndRules(const std::vector<Option>& options, const std::map<std::string, Rule>& rules);
        void ResetParametersStatus();
        // Sets status on each parameter of the kind type names whose uniform equals uniform.
        void SetParametersStatusIfName(const char* uniform, SB::Shader::SB_TYPE type);
        // uniform -> stored value printed "%.5f" per component, blank-separated; floats first,
        // then vec2, vec3 and vec4 (a later parameter with the same uniform wins).
        std::map<std::string, std::string> ToMap() const;

        // --- Channel intensities and native thresholds --------------------------------------

        // m_sliderValues[index] = value; index 0..3 (others are logged and ignored).
        void SetSliderValue(int index, float value);
        // Saves the channel's raw intensity: channel 0..2 from the vec3 "Intensity", 3 and
        // above from the float "Intensity  Ch. 4". Negative channels are ignored.
        void SaveSliderValue(int channel);
        // Sets the channel's raw intensity to the saved value (on) or kIntensityOff, then shares
        // the render's settings with the other users through core's multi-user client (when
        // core and a client exist, and no narration plays) and asks the current project for a
        // new histogram and colocalisation (under their own conditions).
        void ToggleIntensityByChannel(int channel, bool on, Core* core);
        // (native low threshold, threshold high) of one channel (0..3); with perChannel the
        // per-channel bounds and intensity narrow it. Parameters the render lacks read as
        // neutral (contrast and intensities 1, threshold and window 0..1).
        glm::vec2 GetNativeThreshold(int channel, bool perChannel);
        // Lower and upper native thresholds of the four channels, clamped to 0..1; channels
        // from channelCount on are 0 in both.
        std::pair<glm::vec4, glm::vec4> GetNativeThresholds(int channelCount);

        // --- JSON form of the parameters ----------------------------------------------------

        // One string member per parameter, named by its uniform: the stored value, components
        // printed with six significant digits and separated by one space.
        Json::Value Serialize() const;
        // Sets parameters from that form: 1 token -> float parameters of that uniform, 2, 3 or
        // 4 tokens -> the vector kind; members that are not strings or numbers are skipped.
        void Deserialize(const Json::Value& value);

        // The text of a variant's fragment and vertex files (resource paths).
        std::string VariantFragmentFile(const std::string& suffix) const;
        std::string VertexFile() const;

    private:
        friend class RenderSchemes;

        std::vector<Variant> m_variants;
        int m_activeVariant = 0;
        std::string m_name;
        std::string m_defaultDefines;
        std::vector<Option> m_options;
        std::map<std::string, Rule> m_rules;
        std::string m_fragmentShader;
        std::string m_vertexShader;
        std::vector<FloatParameter> m_floatParameters;
        std::vector<Vec2Parameter> m_vec2Parameters;
        std::vector<Vec3Parameter> m_vec3Parameters;
        std::vector<Vec4Parameter> m_vec4Parameters;
        glm::vec4 m_sliderValues{0.0f};

        void EnableOptionAt(const std::string& name, bool enable, bool applyRules, int depth);
        int FirstValidVariant() const;
    };

    // One combination of options that the rules allow, as the variant builder takes them.
    struct VariantPlan
    {
        // The enabled options, highest option index first (the order of the file suffix).
        std::vector<Render::Option> chosen;
        std::string suffix;
    };
    // The combinations of options, in variant order, that the render's rules allow.
    static std::vector<VariantPlan> PlanVariants(const Render& render,
                                                 const std::vector<Render::Option>& options);

    // What reading a scheme text gives.
    struct SchemeText
    {
        std::vector<Render::Option> globalOptions;
        std::vector<Render> renders; // without variants
    };
    enum class ParseResult
    {
        Ok,
        NotWellFormed,
        NoRoot,
    };
    // Reads scheme XML without compiling anything; error receives pugixml's description and
    // byte offset for a text that is not well-formed.
    static ParseResult ParseSchemeText(const std::string& text, SchemeText& out,
                                       std::string* error = nullptr);

    // Loading pass: reads the scheme file at the Resources location, appends its renders to the
    // templates, compiles the variants of every template and loads the palette tables. False
    // (nothing loaded) for a missing, damaged or too small file.
    static bool OpenSchemeFile(const char* path);
    // The variant files that failed to compile or link in the loading passes so far.
    static const std::vector<std::string>& GetShaderErrors();
    // Releases the process-wide references to the palette textures.
    static void Free();

    // Process-wide tables.
    static std::vector<Render>& GetRenderTemplates();
    static std::map<std::string, std::shared_ptr<SB::Texture>>& GetPalettes();
    static std::map<int, std::string>& GetOldPalettes();
    static std::map<std::string, Raster>& GetPaletteRaster();

    // Copies the templates and palette tables (no GL call) and activates render 0.
    RenderSchemes();
    RenderSchemes(const RenderSchemes& other);
    RenderSchemes& operator=(const RenderSchemes& other);
    ~RenderSchemes();

    // Render index; null for an index outside 0..count-1.
    Render* GetRender(int index);
    int GetRenderCount() const { return static_cast<int>(m_renders.size()); }
    // Render 3; the current render when the catalogue has fewer renders (fallback).
    Render* GetSliceRender();
    Render* GetCurrentRender();
    int GetCurrentRenderID() const { return m_currentRender; }
    // Stores index as the current render (nothing else); out of range is logged and ignored.
    void SetCurrentRenderID(int index);
    TransferFunction* GetTransferFunction() { return &m_transferFunction; }

    // Makes render index current; unless direct, the state of the render that was current
    // (parameter values by uniform, option states by name) is carried over first. Out of
    // range is logged and ignored.
    void ActivateRender(int index, bool direct = false);
    void IncreaseCurrentRender();
    void DecreaseCurrentRender();
    void ApplyCurrentRender();

    // --- Palettes -------------------------------------------------------------------------

    // Makes an RGB8 or RGBA8 raster (z = 1, at most kMaxPaletteEdge a side) the palette named
    // name and selects it; one added palette at a time. Other rasters and the reserved name
    // are refused with a log line (false).
    bool AddPalette(std::string& name, Raster& raster);
    // Binds the current palette on texture unit 5 (or uploads the transfer function).
    void ApplyCurrentPalette();
    std::shared_ptr<SB::Texture> GetCurrentPalette();
    std::string GetCurrentPaletteID() const { return m_currentPalette; }
    int GetCurrentPaletteIDint() const;
    bool HasPalette(const std::string& key) const { return m_palettes.count(key) != 0; }
    void NextPalette();
    void PreviousePalette();
    // By legacy number 0..15; unknown numbers are ignored.
    void SetCurrentPalette(int number);
    // By key; "transfer" and empty select the transfer function and nothing. A key that this
    // installation does not have keeps the current palette and logs a warning.
    void SetCurrentPalette(std::string key);
    Raster GetRaster() const { return m_paletteRaster; }
    // Selects the palette of that key and reads its texture back into the palette raster;
    // false (with a warning, state unchanged) when the key has no texture here.
    bool RestorePalette(const std::string& key);

    static constexpr int kMaxPaletteEdge = 4096;

    // --- Per-project render settings -------------------------------------------------------

    // Restores the state from the project's metadata store (current experiment, preset). False
    // (logged, nothing changed) for a preset outside 0 to 9.
    bool LoadShaderSettings(ProjectIO::Project& project, int preset = 0);
    // Stores the state in one write batch. False (logged) for a preset outside 0 to 9 or when
    // the store refused the batch (the previous settings then stay whole).
    bool SaveShaderSettings(ProjectIO::Project& project, int preset = 0);
    // JSON form: "ActiveRenderer", "Renders" {name: {"EnabledOptions", "Sliders"}}, "Palette".
    Json::Value Serialize() const;
    // Restores from the JSON form or from a string holding its text. Text that is not JSON
    // and values that are not objects are logged and ignored.
    void Deserialize(Json::Value value);
    // The key name of a stored setting for a preset 0 to 9: name, then the preset number when
    // it is 1 or more ("activeRenderer" + "7"); see ShaderPresetKeys.
    static std::string PresetKey(const std::string& name, int preset);

private:
    int m_currentRender = 0;
    std::string m_currentPalette;
    Raster m_paletteRaster;
    std::string m_addedPaletteName;
    std::vector<Render> m_renders;
    std::map<std::string, std::shared_ptr<SB::Texture>> m_palettes;
    std::map<std::string, Raster> m_paletteRasters;
    std::map<int, std::string> m_oldPalettes;
    TransferFunction m_transferFunction;
    // Holds the added palette's texture; initialised by the first AddPalette. Copies share it.
    std::shared_ptr<SB::FBO> m_paletteFBO;

    static void BuildVariants(Render& render, const std::vector<Render::Option>& options);
    static void LoadPalettes();
};
