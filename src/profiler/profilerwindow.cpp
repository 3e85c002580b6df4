// The profiler window: its thread's loop and what it draws each frame with Dear ImGui.
#include "profiler/profilerwindow.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <epoxy/gl.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "logging.h"
#include "misc/systeminfo.h"
#include "profiler/profiler.h"
#include "profiler/profilerlog.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbrenderstats.h"

namespace ProfilerWindow
{
// Stores at most one sample per call and returns whether it did. A due time of 0.0 means sampling
// has not begun: it becomes now, and because the test below is strict, that first call stores
// nothing.
bool GraphRings::Sample(double now, const std::array<float, SeriesCount>& values)
{
    if (m_nextSampleTime == 0.0)
        m_nextSampleTime = now;
    if (!(now > m_nextSampleTime))
        return false;
    for (int s = 0; s < SeriesCount; ++s)
        m_rings[s][m_writeIndex] = values[s];
    // The due time moves on by one interval instead of restarting from now, so the average rate
    // holds. After a long gap the following calls each store a sample until the due time has
    // caught up.
    m_nextSampleTime += kSampleInterval;
    m_writeIndex = (m_writeIndex + 1) % kGraphSamples;
    return true;
}

// The square root is cut to a whole number, so the grid is at least as tall as it is wide: 16
// threads give 4 columns, 10 give 3 columns with a fourth row of one. Zero or fewer threads give
// 0.
int ThreadGridColumns(int threads)
{
    return threads > 0 ? static_cast<int>(std::sqrt(static_cast<double>(threads))) : 0;
}

// With 3 columns, indices 0 and 1 keep the line open and index 2 ends it. The test for columns
// comes first because a remainder by zero is undefined.
bool ButtonStaysOnLine(int index, int columns)
{
    return columns > 0 && index % columns < columns - 1;
}

// Builds the default window positions once, on the first call, as text in the format of ImGui's
// settings file.
const std::string& DefaultLayoutText()
{
    struct Block
    {
        const char* name;
        const char* pos;
        const char* size;
    };
    // A name has to equal the title given to ImGui::Begin, including the space that
    // DrawThreadPools puts after the pool name. A block whose name differs places no window.
    static const Block blocks[] = {
        {"Debug##Default", "60,60", "400,400"},
        {"Stats", "25,34", "650,227"},
        {"Graphs", "699,35", "1084,803"},
        {"Threadpool LZ4 Compression ", "27,278", "297,298"},
        {"Threadpool Project IO ", "343,277", "183,96"},
        {"Threadpool ConversionDriver ", "25,594", "300,298"},
    };
    static const std::string text = []
    {
        std::string t = "\n";
        for (const Block& b : blocks)
        {
            // The text starts as a single line end, so this is false for the first block only and
            // puts an empty line between blocks.
            if (t.size() > 1)
                t += "\n";
            // The second block becomes "[Window][Stats]", "Pos=25,34", "Size=650,227" and
            // "Collapsed=0", each on its own line.
            t += std::string("[Window][") + b.name + "]\nPos=" + b.pos + "\nSize=" + b.size + "\nCollapsed=0\n";
        }
        return t;
    }();
    return text;
}
} // namespace ProfilerWindow

namespace
{
using namespace ProfilerWindow;

// Shared by every opening of the window (the window thread only).
GraphRings g_graphs;

// The settings file: the defaults in front of what ImGui saved last time.
const std::string& LayoutPath()
{
    // The string is static because ImGui keeps the bare pointer to its characters, and the ImGui
    // context outlives the window thread.
    static const std::string path =
        SB::FileSystem::GetNativePathString(SB::FileSystem::GetAbsolutePath("imgui.ini", SB::Location::LocalAppData));
    return path;
}

// Rewrites the settings file as the defaults followed by its old content. ImGui reads from the top
// and a later block for the same window replaces an earlier one, so saved positions win and the
// defaults serve only windows without a saved block.
void WriteDefaultLayout(const std::string& path)
{
    // A settings file this large is not ImGui's: it is dropped rather than carried along.
    constexpr std::size_t kMaxSettingsBytes = 1u << 20;
    // Stays empty when the file is missing, cannot be opened or is too large; the defaults are
    // then written alone.
    std::string old;
    if (SB::FileSystem::IsFile(path, SB::Location::WorkingDir))
    {
        SB::FileHandle in = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
        if (in.Valid() && in.GetSize() <= kMaxSettingsBytes)
            old = in.ReadAllText();
    }
    std::error_code error;
    // The error_code form reports a failure without a filesystem_error, which would end the
    // process if it left the window thread. The result is not looked at here; the handle opened
    // next decides whether to go on.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    SB::FileHandle out = SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    if (!out.Valid())
        return;
    const std::string text = DefaultLayoutText() + "\n" + old;
    out.Write(text.data(), text.size());
}

// A dark theme with light-green highlights.
void ApplyTheme()
{
    struct Entry
    {
        ImGuiCol colour;
        ImVec4 value;
    };
    static const Entry entries[] = {
        {ImGuiCol_Text, {0.80f, 0.80f, 0.83f, 1.00f}},
        {ImGuiCol_TextDisabled, {0.24f, 0.23f, 0.29f, 1.00f}},
        {ImGuiCol_WindowBg, {0.05f, 0.05f, 0.06f, 1.00f}},
        {ImGuiCol_ChildBg, {0.07f, 0.07f, 0.09f, 1.00f}},
        {ImGuiCol_PopupBg, {0.07f, 0.07f, 0.09f, 1.00f}},
        {ImGuiCol_Border, {0.80f, 0.80f, 0.83f, 0.88f}},
        {ImGuiCol_BorderShadow, {0.00f, 0.00f, 0.00f, 0.00f}},
        {ImGuiCol_FrameBg, {0.10f, 0.09f, 0.12f, 1.00f}},
        {ImGuiCol_FrameBgHovered, {0.24f, 0.23f, 0.29f, 1.00f}},
        {ImGuiCol_FrameBgActive, {0.56f, 0.56f, 0.58f, 1.00f}},
        {ImGuiCol_TitleBg, {0.10f, 0.09f, 0.12f, 1.00f}},
        {ImGuiCol_TitleBgActive, {0.07f, 0.07f, 0.09f, 1.00f}},
        {ImGuiCol_TitleBgCollapsed, {0.10f, 0.09f, 0.12f, 0.75f}},
        {ImGuiCol_MenuBarBg, {0.10f, 0.09f, 0.12f, 1.00f}},
        {ImGuiCol_ScrollbarBg, {0.10f, 0.09f, 0.12f, 1.00f}},
        {ImGuiCol_ScrollbarGrab, {0.80f, 0.80f, 0.83f, 0.31f}},
        {ImGuiCol_ScrollbarGrabHovered, {0.56f, 0.56f, 0.58f, 1.00f}},
        {ImGuiCol_ScrollbarGrabActive, {0.06f, 0.05f, 0.07f, 1.00f}},
        {ImGuiCol_CheckMark, {0.80f, 0.80f, 0.83f, 0.31f}},
        {ImGuiCol_SliderGrab, {0.80f, 0.80f, 0.83f, 0.31f}},
        {ImGuiCol_SliderGrabActive, {0.06f, 0.05f, 0.07f, 1.00f}},
        {ImGuiCol_Button, {0.10f, 0.09f, 0.12f, 1.00f}},
        {ImGuiCol_ButtonHovered, {0.24f, 0.23f, 0.29f, 1.00f}},
        {ImGuiCol_ButtonActive, {0.56f, 0.56f, 0.58f, 1.00f}},
        {ImGuiCol_Header, {0.10f, 0.09f, 0.12f, 1.00f}},
        {ImGuiCol_HeaderHovered, {0.56f, 0.56f, 0.58f, 1.00f}},
        {ImGuiCol_HeaderActive, {0.06f, 0.05f, 0.07f, 1.00f}},
        {ImGuiCol_Separator, {0.56f, 0.56f, 0.58f, 1.00f}},
        {ImGuiCol_SeparatorHovered, {0.24f, 0.23f, 0.29f, 1.00f}},
        {ImGuiCol_SeparatorActive, {0.56f, 0.56f, 0.58f, 1.00f}},
        {ImGuiCol_ResizeGrip, {0.10f, 0.09f, 0.12f, 1.00f}},
        {ImGuiCol_ResizeGripHovered, {0.56f, 0.56f, 0.58f, 1.00f}},
        {ImGuiCol_ResizeGripActive, {0.06f, 0.05f, 0.07f, 1.00f}},
        {ImGuiCol_Tab, {0.10f, 0.09f, 0.12f, 1.00f}},
        {ImGuiCol_TabHovered, {0.24f, 0.23f, 0.29f, 1.00f}},
        {ImGuiCol_TabActive, {0.24f, 0.23f, 0.29f, 1.00f}},
        {ImGuiCol_PlotLines, {0.40f, 0.39f, 0.38f, 0.63f}},
        {ImGuiCol_PlotLinesHovered, {0.25f, 1.00f, 0.00f, 1.00f}},
        {ImGuiCol_PlotHistogram, {0.40f, 0.39f, 0.38f, 0.63f}},
        {ImGuiCol_PlotHistogramHovered, {0.25f, 1.00f, 0.00f, 1.00f}},
        {ImGuiCol_TextSelectedBg, {0.25f, 1.00f, 0.00f, 0.43f}},
        {ImGuiCol_NavHighlight, {0.25f, 1.00f, 0.00f, 1.00f}},
    };
    static_assert(sizeof entries / sizeof entries[0] == 42, "the theme sets 42 colours");
    // The style belongs to the current ImGui context, so one must be set before this runs. Colours
    // missing from the table keep their values.
    ImGuiStyle& style = ImGui::GetStyle();
    for (const Entry& e : entries)
        style.Colors[e.colour] = e.value;
}

// The video-memory figures of the vendor query, in KB; zero where the driver lacks it.
struct VideoMemory
{
    int availableKB = 0;
    int totalKB = 0;
};

// Needs an OpenGL context current on the calling thread. Without the extension the two names are
// invalid to glGetIntegerv, so the query is skipped and both figures stay 0.
VideoMemory QueryVideoMemory(bool supported)
{
    VideoMemory memory;
    if (supported)
    {
        glGetIntegerv(0x9049, &memory.availableKB); // current available video memory
        glGetIntegerv(0x9048, &memory.totalKB);     // total available memory
    }
    return memory;
}

// Draws the figures as text and feeds the same kinds of figures to the graphs. Sampling sits
// between the two windows, outside both Begin blocks, so the graphs keep filling while either
// window is collapsed.
void DrawStats(const Profiler& profiler, bool videoMemoryQuery)
{
    const SystemMemoryStatus system = GetSystemMemoryStatus();
    const std::uint64_t processBytes = GetProcessPrivateBytes();
    const VideoMemory video = QueryVideoMemory(videoMemoryQuery);
    const SB::RenderStats& stats = SB::RenderStats::GetInstance();

    const float fps = stats.GetFPS();
    // The shift drops the fraction before the conversion: 1572864 bytes, one and a half MB, count
    // as 1.
    const float physicalFreeMB = static_cast<float>(system.availPhys >> 20);
    const float physicalTotalMB = static_cast<float>(system.totalPhys >> 20);
    const float processMB = static_cast<float>(processBytes >> 20);
    const float reservedMB = static_cast<float>(profiler.GetReservedBytes() >> 20);
    const float budgetMB = static_cast<float>(profiler.GetReserveLimitBytes() >> 20);

    if (ImGui::Begin("Stats"))
    {
        ImGui::Text("Drawcall count: %d", stats.GetDrawCalls());
        ImGui::Text("Triangles: %d", stats.GetTriangles());
        ImGui::Text("FPS: %f", fps);
        ImGui::Text("VRAM Free, MB: %d / %d", video.availableKB / 1024, video.totalKB / 1024);
        ImGui::Text("RAM Physical Free, MB: %d / %d", static_cast<int>(system.availPhys >> 20),
                    static_cast<int>(system.totalPhys >> 20));
        ImGui::Text("RAM used by current process , MB: %d", static_cast<int>(processBytes >> 20));
        ImGui::Text("RAM reserved, MB: %d", static_cast<int>(profiler.GetReservedBytes() >> 20));
        ImGui::Text("Cache size reserved, MB: %d", static_cast<int>(profiler.GetReserveLimitBytes() >> 20));
    }
    // ImGui wants End after every Begin of a window, even when Begin returned false, so it stands
    // outside the block.
    ImGui::End();

    std::array<float, SeriesCount> sample{};
    sample[FramesPerSecond] = fps;
    sample[FreeVideoMemoryMB] = static_cast<float>(video.availableKB / 1024);
    sample[FreePhysicalMemoryMB] = physicalFreeMB;
    sample[ReserveBudgetMB] = budgetMB;
    sample[ProcessMemoryMB] = processMB;
    sample[ReservedMemoryMB] = reservedMB;
    // ImGui's clock and g_graphs both outlive a single opening of the window. If the clock began
    // again at 0 while the due time stayed, sampling would pause until the clock had caught up.
    g_graphs.Sample(ImGui::GetTime(), sample);

    if (ImGui::Begin("Graphs"))
    {
        const float videoTotalMB = static_cast<float>(video.totalKB / 1024);
        struct Plot
        {
            const char* label;
            GraphSeries series;
            float maximum;
            float height;
        };
        // Each row names its own series, so rows can be reordered without touching the order of
        // GraphSeries.
        const Plot plots[] = {
            {"FPS", FramesPerSecond, 90.0f, 80.0f},
            {"Free VRAM", FreeVideoMemoryMB, videoTotalMB, 80.0f},
            {"Free Physical RAM", FreePhysicalMemoryMB, physicalTotalMB, 120.0f},
            {"Used by current process RAM", ProcessMemoryMB, physicalTotalMB, 150.0f},
            {"Reserved RAM", ReservedMemoryMB, physicalTotalMB, 150.0f},
            {"Cache", ReserveBudgetMB, physicalTotalMB, 150.0f},
        };
        // The write index is the slot to be overwritten next, which in a full ring is the oldest
        // sample. Passing it as the offset puts the oldest value at the left and the newest at the
        // right: after a write to the last slot the index is 0, and drawing starts there.
        for (const Plot& p : plots)
            ImGui::PlotLines(p.label, g_graphs.Series(p.series), kGraphSamples, g_graphs.WriteIndex(), "", 0.0f,
                             p.maximum, ImVec2(0.0f, p.height));
    }
    ImGui::End();
}

void DrawThreadPools(const Profiler& profiler)
{
    // Pools are copied before states. RegisterThreadPool fills both under one lock and state
    // entries are never removed, so the threads of a pool seen here have their entries in the
    // later copy.
    const auto pools = profiler.GetThreadPools();
    const auto states = profiler.GetThreadStates();
    // Labels and colours are indexed by ThreadState, so their order must follow its values 0, 1
    // and 2.
    static const char* const labels[] = {"Waiting", "Working", "Throttled"};
    static const ImVec4 colours[] = {
        {0.255f, 0.255f, 0.255f, 1.0f},
        {0.512f, 0.948f, 0.462f, 1.0f},
        {0.587f, 0.600f, 0.085f, 1.0f},
    };
    for (const auto& [name, threads] : pools)
    {
        char title[256];
        // The title also identifies the window to ImGui, so changing this format detaches the pool
        // windows from their default and saved positions. A long pool name is cut to fit the 256
        // bytes.
        std::snprintf(title, sizeof title, "Threadpool %s ", name.c_str());
        if (ImGui::Begin(title))
        {
            const int count = static_cast<int>(threads.size());
            const int columns = ThreadGridColumns(count);
            for (int i = 0; i < count; ++i)
            {
                const auto found = states.find(threads[i]);
                int state = found != states.end() ? static_cast<int>(found->second) : static_cast<int>(Profiler::Waiting);
                // SetThreadState accepts any byte, so a value such as 7 is drawn as Waiting
                // instead of reading past the three-entry tables.
                if (state > Profiler::Throttled)
                    state = Profiler::Waiting;
                // ImGui derives a button's identity from its label, and many buttons here share
                // one. The index keeps them apart.
                ImGui::PushID(i);
                ImGui::PushStyleColor(ImGuiCol_Button, colours[state]);
                // Hovered and pressed colours equal the normal one, so the button acts as a plain
                // lamp. The three pushes must match the count popped below.
                ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colours[state]);
                ImGui::PushStyleColor(ImGuiCol_ButtonActive, colours[state]);
                ImGui::Button(labels[state], ImVec2(60.0f, 60.0f));
                ImGui::PopStyleColor(3);
                ImGui::PopID();
                if (ButtonStaysOnLine(i, columns))
                    ImGui::SameLine();
            }
        }
        ImGui::End();
    }
}

// The window's callbacks run on whichever thread polls the events: they only queue.
Profiler* ProfilerOf(GLFWwindow* window)
{
    // Null before WindowLoop sets the pointer and after it clears it at closing, so the callbacks
    // test the result.
    return static_cast<Profiler*>(glfwGetWindowUserPointer(window));
}

void OnMouseButton(GLFWwindow*, int, int, int)
{
    // Buttons are polled by the binding at the start of each frame.
}

void OnScroll(GLFWwindow* window, double x, double y)
{
    if (Profiler* profiler = ProfilerOf(window))
    {
        Profiler::InputEvent event{Profiler::InputEvent::Scroll};
        event.x = x;
        event.y = y;
        profiler->QueueInput(event);
    }
}

void OnKey(GLFWwindow* window, int key, int scancode, int action, int mods)
{
    if (Profiler* profiler = ProfilerOf(window))
    {
        Profiler::InputEvent event{Profiler::InputEvent::Key};
        event.key = key;
        event.scancode = scancode;
        event.action = action;
        event.mods = mods;
        profiler->QueueInput(event);
    }
}

void OnChar(GLFWwindow* window, unsigned codepoint)
{
    if (Profiler* profiler = ProfilerOf(window))
    {
        Profiler::InputEvent event{Profiler::InputEvent::Char};
        event.codepoint = codepoint;
        profiler->QueueInput(event);
    }
}
} // namespace

// Draws from function-static copies, so the log's mutex is held while copying but not while ImGui
// lays out the text. The copies have no lock of their own, which ties this method to the window
// thread; they and the filter survive closing the window.
void ProfilerLog::Draw(const char* title)
{
    // The window thread's copy of the text, refreshed when the log changed.
    static std::uint64_t version = ~std::uint64_t{0};
    static std::string text;
    static std::vector<int> lineOffsets;
    static ImGuiTextFilter filter;
    // The all-ones starting version differs from the store's, which counts up from 0, so the first
    // frame always copies.
    CopyIfChanged(version, text, lineOffsets);

    ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_FirstUseEver);
    // Leaving early does not take the scroll flag, so a collapsed log still jumps to its end when
    // it is opened again.
    if (!ImGui::Begin(title))
    {
        ImGui::End();
        return;
    }
    const bool clear = ImGui::Button("Clear");
    ImGui::SameLine();
    const bool copy = ImGui::Button("Copy");
    ImGui::SameLine();
    filter.Draw("Filter", -100.0f);
    ImGui::Separator();
    ImGui::BeginChild("scrolling", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_HorizontalScrollbar);
    if (clear)
    {
        Clear();
        // Copies again so that this frame already shows the emptied log.
        CopyIfChanged(version, text, lineOffsets);
    }
    // ImGui captures text submitted from here on, so the button labels above stay out of the
    // clipboard, and with an active filter only the passing lines go in.
    if (copy)
        ImGui::LogToClipboard();
    // Taken after the last CopyIfChanged, since assigning to text may move its characters.
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (filter.IsActive())
    {
        std::size_t lineStart = 0;
        // Runs once more than there are line ends, to reach text after the last one. For
        // "ab\ncd\n" the offsets are 2 and 5, giving the ranges 0 to 2, 3 to 5 and an empty one at
        // 6.
        for (std::size_t i = 0; i <= lineOffsets.size(); ++i)
        {
            const std::size_t lineEnd = i < lineOffsets.size() ? static_cast<std::size_t>(lineOffsets[i]) : text.size();
            // A range that runs backwards or beyond the text ends the walk before pointers are
            // formed from it.
            if (lineEnd < lineStart || lineEnd > text.size())
                break;
            if (filter.PassFilter(begin + lineStart, begin + lineEnd))
                ImGui::TextUnformatted(begin + lineStart, begin + lineEnd);
            lineStart = lineEnd + 1;
        }
    }
    else
    {
        ImGui::TextUnformatted(begin, end);
    }
    // The cursor now stands below the text, so a ratio of 1.0 brings the end to the bottom edge.
    // Without a new append the flag is clear and the reader's scroll position stays.
    if (TakeScrollToBottom())
        ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    ImGui::End();
}

// Runs one opening of the window from creation to destruction. The thread reports that it runs,
// creates the window, attaches the shared ImGui context, draws frames until the window is closed
// or a stop is requested, then takes down the bindings before the OpenGL context they use.
void Profiler::WindowLoop()
{
    // Stored before Show is released, so a Stop called from within a frame recognises its own
    // thread.
    m_windowThreadId = std::this_thread::get_id();
    {
        // Setting the flag under the mutex keeps the notification from falling between Show's test
        // and its wait.
        std::lock_guard<std::mutex> lock(m_startMutex);
        m_started = true;
    }
    m_startCondition.notify_all();

    // A plain decorated window: the main window's hints (hidden, undecorated) are not wanted here.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(1800, 950, "Voxaria profiler", nullptr, nullptr);
    if (!window)
    {
        Print(PRINT_ERROR, "The profiler window could not be created");
        PrintFunc("File:%s\nline:%d\n", "profiler/profilerwindow", __LINE__);
        // m_window was never set, so IsWindowOpen stays false. The finished thread remains
        // joinable until the next Show or Stop joins it.
        m_windowThreadId = std::thread::id();
        return;
    }
    glfwMakeContextCurrent(window);
    auto glText = [](GLenum name)
    {
        const GLubyte* value = glGetString(name);
        // glGetString returns null on an error, and printf's %s needs a string.
        return value ? reinterpret_cast<const char*>(value) : "";
    };
    std::printf("OpenGL %s GLSL: %s\n", glText(GL_VERSION), glText(GL_SHADING_LANGUAGE_VERSION));
    std::fflush(stdout);
    const bool videoMemoryQuery = epoxy_has_gl_extension("GL_NVX_gpu_memory_info");

    // One ImGui context for the process: its clock, settings and window positions carry over
    // from one opening to the next, as the graphs do.
    static ImGuiContext* const context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    // Passing false keeps the binding from installing its own callbacks, which would run on the
    // polling thread and change ImGui's state while this thread draws.
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    ImGui_ImplOpenGL3_Init("#version 130");

    const std::string& layoutPath = LayoutPath();
    // Written before the first NewFrame, where ImGui loads the settings once per context. On later
    // openings the positions held in the context stay in force.
    WriteDefaultLayout(layoutPath);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = layoutPath.c_str();
    ApplyTheme();

    // The pointer is set before the callbacks, because another thread's poll may run one as soon
    // as it is installed.
    glfwSetWindowUserPointer(window, this);
    glfwSetMouseButtonCallback(window, &OnMouseButton);
    glfwSetScrollCallback(window, &OnScroll);
    glfwSetKeyCallback(window, &OnKey);
    glfwSetCharCallback(window, &OnChar);
    m_window = window;

    // Both conditions are read once per frame, so a request made during a frame takes effect after
    // that frame is shown.
    while (!glfwWindowShouldClose(window) && !m_closeRequested)
    {
        // Events are fed in before NewFrame so that they count for this frame, in the order they
        // were queued.
        for (const InputEvent& event : TakeInput())
        {
            switch (event.kind)
            {
            case InputEvent::Scroll:
                ImGui_ImplGlfw_ScrollCallback(window, event.x, event.y);
                break;
            case InputEvent::Key:
                ImGui_ImplGlfw_KeyCallback(window, event.key, event.scancode, event.action, event.mods);
                break;
            case InputEvent::Char:
                ImGui_ImplGlfw_CharCallback(window, event.codepoint);
                break;
            }
        }
        // The bindings go first: the GLFW one sets the display size and elapsed time that
        // ImGui::NewFrame reads.
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();

        DrawStats(*this, videoMemoryQuery);
        DrawThreadPools(*this);
        ProfilerLog::GetInstance().Draw("Logs");

        ImGui::Render();
        int width = 0, height = 0;
        // Asked anew each frame, so the viewport follows a resize. The size is in pixels, which
        // can differ from the window size on a scaled display.
        glfwGetFramebufferSize(window, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // Waiting for the display's refresh also paces the loop, which has no sleep of its own.
        glfwSwapInterval(1);
        glfwSwapBuffers(window);
        ++m_framesDrawn;
    }

    // The window leaves: no more events for it, and its settings are saved.
    glfwSetMouseButtonCallback(window, nullptr);
    glfwSetScrollCallback(window, nullptr);
    glfwSetKeyCallback(window, nullptr);
    glfwSetCharCallback(window, nullptr);
    glfwSetWindowShouldClose(window, GLFW_TRUE);
    // ImGui saves changed settings only after a delay, so moves made just before closing are
    // written here.
    ImGui::SaveIniSettingsToDisk(io.IniFilename);
    // Deletes OpenGL objects, so it has to run while the context is still current.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    // Drops events still queued, which would otherwise reach the next window that opens.
    TakeInput();
    // Cleared before the window is destroyed, so m_window does not keep a dead handle.
    m_window = nullptr;
    glfwMakeContextCurrent(nullptr);
    glfwSetWindowUserPointer(window, nullptr);
    glfwDestroyWindow(window);
    // The system may give a finished thread's id to a new one; with a stale id here, Stop on that
    // thread would return without joining.
    m_windowThreadId = std::thread::id();
}
