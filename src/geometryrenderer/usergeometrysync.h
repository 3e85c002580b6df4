// UserGeometrySync: what a user draws into the shared geometry renderer, seen by the other
// users of a multi-user session.
//
// While the local user's tools draw into the core's geometry renderer they also record each
// closed batch into a text (the sync's closing operation runs just before the renderer's
// closing operation of the same kind, while the vertices are still pending). Once per frame
// Send hands the text to the multiplayer client and empties it, and Receive replays the texts
// of the other users, kept per client slot in the shared world state, into the local renderer.
// Only four batch kinds travel: line strips, points, cylinder strips and trace spheres.
//
// Text format (the same on every peer): a sequence of batches, each its vertices followed by
// its key and a colon.
//   vertex  x,y,z,size,red,green,blue,alpha;   the four floats with three decimals ("%.3f",
//           always with '.' as decimal point), the colour bytes as integers 0..255
//   key     "l" line strip, "p" points, "c" cylinder strip, "s" trace spheres; then ":"
// A line strip of two red vertices at the origin and at x = 1, size 1:
//   0.000,0.000,0.000,1.000,255,0,0,255;1.000,0.000,0.000,1.000,255,0,0,255;l:
//
// Reading another user's text (ParseUserGeometry), which is network input:
//   - the text is split at ':' (adjacent colons merged); each segment is split at ';', every
//     token but the last is a vertex, the last is the key;
//   - a vertex must have exactly eight comma-separated fields, the first four decimal numbers
//     (finite, within float range), the last four decimal integers (within int range; stored
//     modulo 256); parsing never throws. The first bad vertex of a text is reported; a bad
//     vertex ends the vertices of its segment, and those read before it are closed by the
//     segment's key;
//   - an unknown key closes nothing: its vertices join the next batch the text closes; vertices
//     the text leaves unclosed at its end are discarded, so another user's input never joins
//     a local batch;
//   - a text longer than kMaxTextBytes is refused whole, and at most kMaxVertices vertices are
//     taken from one text (the rest of the text is dropped), so that one user's text costs at
//     most that much per frame.
//
// Collaborators, reached through the core object when the sync was made with one: the
// geometry renderer (Core::GetGeometryRenderer), the multiplayer client, the narration player
// and the world state; each may be missing, and then what needs it does not happen. A sync made
// without a core records nothing (tools use such a scratch recorder for geometry that must
// stay local).
//
// Threads: the frame-loop thread only (the same that draws); no locks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>

class Core;
class GeometryRenderer;
namespace SB
{
class FileHandle;
}

class UserGeometrySync
{
public:
    // Longest text taken from one user per frame (about 16,000 vertices).
    static constexpr size_t kMaxTextBytes = 1u << 20;
    // Most vertices taken from one user's text per frame.
    static constexpr int kMaxVertices = 16384;
    // Client slots of a session; the world state keeps one text per slot.
    static constexpr int kClientSlots = 32;

    explicit UserGeometrySync(Core* core = nullptr);

    // Appends one vertex entry per pending vertex of the core's geometry renderer (or of the
    // source renderer while one is set), in order; nothing without a core or renderer.
    void AppendPendingVertices();
    // Records the pending vertices of renderer instead of the core's: geometry drawn in a
    // project's space, which toWorld maps into the scene (positions, and sizes by its scale),
    // so that the other users see it where this user does. A null renderer goes back to the
    // core's renderer.
    void SetSource(const GeometryRenderer* renderer, const glm::mat4& toWorld = glm::mat4(1.0f));
    // AppendPendingVertices and the key "l:", "p:", "c:" or "s:".
    void EndLineStrip();
    void EndPoints();
    void EndCylinderStrip();
    void EndSWCSpheres();

    // Once per frame: hands the text to the multiplayer client when it is active (connected or
    // recording), then empties the text in every case.
    void Send();
    // Once per frame, right after Send: when the client is connected or paused, or a narration
    // plays, replays the world state's text of every client slot in use other than the local
    // user's (and slot 0 during narration playback).
    void Receive();
    // Replays one user's text into the core's geometry renderer (see the header comment).
    void ParseUserGeometry(const std::string& text);

    // The geometry recorded since the last Send.
    const std::string& GetText() const { return m_text; }

    // Reads the world state's user-geometry item: the item file from start to end holds an
    // int32 count, then per string an int32 length and its bytes. Strings beyond the client
    // slots are not read; a string longer than kMaxTextBytes is skipped (left empty, reported).
    // False (reported) when the item is damaged: the strings read before the damage are kept.
    static bool ReadUserGeometryItem(const SB::FileHandle& items, size_t start, size_t end,
                                     std::vector<std::string>& texts);

private:
    // Replays one segment (vertices and key); false once the vertex limit is reached.
    bool ParseSegment(std::string_view segment, int& vertices, bool& reported);

    Core* m_core;
    std::string m_text;
    const GeometryRenderer* m_source = nullptr;
    glm::mat4 m_sourceToWorld{1.0f};
};
