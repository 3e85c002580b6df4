/*
 * Turns the vertices pending in a geometry renderer into text for the other users of a session,
 * and turns their texts back into vertices. On the way out, the End methods append vertex entries
 * and a batch key to m_text, which Send hands to the client and clears. On the way in, Receive
 * gets one string per slot from ReadUserGeometryItem and passes the chosen ones to
 * ParseUserGeometry, which replays them segment by segment into the core's renderer. Recording
 * must happen before the renderer closes the batch, because only vertices from its batch start
 * onwards are written.
 */
#include "geometryrenderer/usergeometrysync.h"

#include <glm/glm.hpp>

#include <charconv>
#include <cmath>

#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"
#include "statesync/worldstate.h"

namespace
{
// The line the bad-vertex report names.
constexpr int kBadVertexLine = 118;
// Three for position, one for size and four for colour; the indices in ParseVertex rely on this
// order.
constexpr int kFieldsPerVertex = 8;

// A whole field as a finite float: no blanks, no trailing characters, within float range.
bool ParseFloat(std::string_view field, float& value)
{
    const char* first = field.data();
    const char* last = first + field.size();
    const auto result = std::from_chars(first, last, value);
    // from_chars stops quietly at the first character it cannot use, so "1.5x" is caught only by
    // the pointer check. It also accepts "inf" and "nan", which isfinite refuses.
    return result.ec == std::errc() && result.ptr == last && std::isfinite(value);
}

// A whole field as a decimal int.
bool ParseInt(std::string_view field, int& value)
{
    const char* first = field.data();
    const char* last = first + field.size();
    const auto result = std::from_chars(first, last, value, 10);
    return result.ec == std::errc() && result.ptr == last;
}

// One vertex token: eight comma-separated fields.
bool ParseVertex(std::string_view token, glm::vec3& position, float& size, glm::ivec4& colour)
{
    // The fields are views into the token, so nothing is copied.
    std::string_view fields[kFieldsPerVertex];
    int count = 0;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = token.find(',', start);
        const std::string_view field = token.substr(start, comma == std::string_view::npos ? token.npos : comma - start);
        // Tested before storing, since a ninth field would be written past the end of the array.
        if (count == kFieldsPerVertex)
            return false; // a ninth field
        fields[count++] = field;
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    if (count != kFieldsPerVertex)
        return false;
    // On failure the outputs may already be partly filled, so the caller must not use them.
    for (int i = 0; i < 3; ++i)
        if (!ParseFloat(fields[i], position[i]))
            return false;
    if (!ParseFloat(fields[3], size))
        return false;
    for (int i = 0; i < 4; ++i)
        if (!ParseInt(fields[4 + i], colour[i]))
            return false;
    return true;
}

// Appends value with three decimals ("%.3f" in the C locale, whatever the process locale).
void AppendFixed3(std::string& text, float value)
{
    // Large enough for the longest finite float: sign, 39 digits, point and three decimals make 44
    // characters.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    if (result.ec == std::errc())
        text.append(buffer, result.ptr);
}

void AppendInt(std::string& text, int value)
{
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec == std::errc())
        text.append(buffer, result.ptr);
}

void ReportDamagedItem(const char* what, size_t offset)
{
    Print(PRINT_ERROR, "User-geometry item of the world state is damaged: %s at offset %zu", what, offset);
    SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
}
} // namespace

UserGeometrySync::UserGeometrySync(Core* core) : m_core(core) {}

void UserGeometrySync::SetSource(const GeometryRenderer* renderer, const glm::mat4& toWorld)
{
    // Only the pointer is kept, so the renderer must live until another SetSource call replaces
    // it.
    m_source = renderer;
    m_sourceToWorld = renderer ? toWorld : glm::mat4(1.0f);
}

void UserGeometrySync::AppendPendingVertices()
{
    if (!m_core)
        return;
    // A set source takes precedence, but a core is still required by the check above.
    const GeometryRenderer* renderer = m_source ? m_source : m_core->GetGeometryRenderer();
    if (!renderer)
        return;
    // Sizes scale with the mean length of the source space's axes in the scene.
    const float sizeScale = m_source ? (glm::length(glm::vec3(m_sourceToWorld[0])) +
                                        glm::length(glm::vec3(m_sourceToWorld[1])) +
                                        glm::length(glm::vec3(m_sourceToWorld[2]))) / 3.0f
                                     : 1.0f;
    const std::vector<GeometryRenderer::Vertex>& vertices = renderer->GetVertices();
    // Nothing here marks vertices as recorded: a second call before the renderer closes its batch
    // would write them again.
    for (size_t i = static_cast<size_t>(renderer->GetBatchStart()); i < vertices.size(); ++i)
    {
        const GeometryRenderer::Vertex& v = vertices[i];
        const glm::vec3 position =
            m_source ? glm::vec3(m_sourceToWorld * glm::vec4(v.position, 1.0f)) : v.position;
        for (int c = 0; c < 3; ++c)
        {
            AppendFixed3(m_text, position[c]);
            m_text += ',';
        }
        // Axis lengths of 2, 2 and 5 give a scale of 3, so size 0.01 is written as 0.030.
        AppendFixed3(m_text, v.size * sizeScale);
        for (int c = 0; c < 4; ++c)
        {
            // The comma goes before each colour value, so none is left before the ';', where it
            // would count as a ninth field.
            m_text += ',';
            AppendInt(m_text, v.color[c]);
        }
        m_text += ';';
    }
}

void UserGeometrySync::EndLineStrip()
{
    // The key is written even if no vertex was pending; the reader then finds a segment that is
    // only a key.
    AppendPendingVertices();
    m_text += "l:";
}

void UserGeometrySync::EndPoints()
{
    AppendPendingVertices();
    m_text += "p:";
}

void UserGeometrySync::EndCylinderStrip()
{
    AppendPendingVertices();
    m_text += "c:";
}

void UserGeometrySync::EndSWCSpheres()
{
    AppendPendingVertices();
    m_text += "s:";
}

void UserGeometrySync::Send()
{
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (client && client->IsActiveState())
        client->UpdateUserGeometry(m_text);
    // Cleared even when nothing was sent; otherwise the text would grow with each frame spent
    // without an active client.
    m_text.clear();
}

void UserGeometrySync::Receive()
{
    if (!m_core)
        return;
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    NarrationPlayer* narration = m_core->GetNarrationPlayer();
    const int state = client ? client->GetState() : 0;
    const int narrationState = narration ? narration->GetState() : NarrationPlayer::STATE_IDLE;
    const bool playback =
        narrationState == NarrationPlayer::STATE_PLAYING || narrationState == NarrationPlayer::STATE_PAUSED;
    if (state != MultiplayerClient::STATE_CONNECTED && state != MultiplayerClient::STATE_PAUSED && !playback)
        return;
    // Without a client (a narration played alone) no slot is the local user's and none is in use.
    const int mySlot = client ? client->GetUserId() : -1;
    const uint32_t slots = client ? client->GetClientSlots() : 0u;

    std::vector<std::string> texts;
    if (const StateSync::WorldState* world = m_core->GetWorldState())
    {
        const StateSync::WorldState::ItemRange item = world->GetUserGeometryItem();
        // The result is not checked: after damage, the strings read so far are still replayed.
        ReadUserGeometryItem(world->GetItemFile().m_file, item.start, item.end, texts);
    }
    for (int i = 0; i < kClientSlots && static_cast<size_t>(i) < texts.size(); ++i)
    {
        const bool inUse = ((slots >> i) & 1u) != 0;
        // Slot 0 is replayed during playback even if it is the local user's or not in use.
        // Otherwise, with slots 0, 1 and 3 in use and mySlot 1, slots 0 and 3 are replayed.
        if ((playback && i == 0) || (i != mySlot && inUse))
            ParseUserGeometry(texts[static_cast<size_t>(i)]);
    }
}

bool UserGeometrySync::ReadUserGeometryItem(const SB::FileHandle& items, size_t start, size_t end,
                                            std::vector<std::string>& texts)
{
    texts.clear();
    // An empty item is not damage, and it is accepted before the file handle is looked at.
    if (start == end)
        return true;
    if (!items.Valid() || start > end || end > items.GetSize())
    {
        ReportDamagedItem("the item lies outside the item file", start);
        return false;
    }
    items.Seek(start);
    auto bytesLeft = [&items, end]() -> size_t {
        const size_t position = items.Tell();
        // Gives 0 instead of wrapping round when the position has passed the end.
        return position < end ? end - position : 0;
    };
    int32_t count = 0;
    // Each string takes at least its 4-byte length, so an item of 20 bytes has 16 left after the
    // count and can hold 4 strings at most. The sign is tested before the cast, which would turn a
    // negative count into a huge one.
    if (bytesLeft() < 4 || !items.ReadInt(count) || count < 0 || static_cast<size_t>(count) > bytesLeft() / 4)
    {
        ReportDamagedItem("the string count does not fit the item", start);
        return false;
    }
    // Only the client slots matter; strings beyond them are not read.
    const int32_t wanted = count < kClientSlots ? count : kClientSlots;
    texts.reserve(static_cast<size_t>(wanted));
    for (int32_t i = 0; i < wanted; ++i)
    {
        const size_t at = items.Tell();
        int32_t length = 0;
        // The length must fit the remaining bytes before it is used to allocate or seek.
        if (bytesLeft() < 4 || !items.ReadInt(length) || length < 0 || static_cast<size_t>(length) > bytesLeft())
        {
            ReportDamagedItem("a string length does not fit the item", at);
            return false;
        }
        if (static_cast<size_t>(length) > kMaxTextBytes)
        {
            Print(PRINT_ERROR, "User geometry of client slot %d is %d bytes long, more than the %zu taken; ignored", i,
                  length, kMaxTextBytes);
            SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
            // Moves past the refused bytes to the next length. The empty string keeps the later
            // texts at the index of their slot.
            items.Seek(items.Tell() + static_cast<size_t>(length));
            texts.emplace_back();
            continue;
        }
        std::string text(static_cast<size_t>(length), '\0');
        if (length > 0 && !items.Read(text.data(), text.size()))
        {
            ReportDamagedItem("a string cannot be read", at);
            return false;
        }
        texts.push_back(std::move(text));
    }
    return true;
}

void UserGeometrySync::ParseUserGeometry(const std::string& text)
{
    GeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
    if (!renderer)
        return;
    // Texts from ReadUserGeometryItem are within this limit already; the check is for callers that
    // pass a text directly.
    if (text.size() > kMaxTextBytes)
    {
        Print(PRINT_ERROR, "User geometry text of %zu bytes is longer than the %zu taken; ignored", text.size(),
              kMaxTextBytes);
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return;
    }
    // Taken before any vertex is added, so that the discard at the end spares what was in the
    // renderer earlier.
    const size_t firstVertex = renderer->GetVertices().size();
    const std::string_view all(text);
    // Both are kept across segments, which makes the vertex limit and the single report apply to
    // the whole text.
    int vertices = 0;
    bool reported = false;
    // Segments between colons; a run of colons separates once, a trailing colon leaves one last
    // empty segment.
    size_t position = 0;
    for (;;)
    {
        const size_t colon = all.find(':', position);
        const std::string_view segment =
            all.substr(position, colon == std::string_view::npos ? all.npos : colon - position);
        // A last segment without a colon is still parsed, so a text ending in "l" closes its strip
        // just as "l:" does.
        if (!ParseSegment(segment, vertices, reported) || colon == std::string_view::npos)
            break;
        position = colon;
        while (position < all.size() && all[position] == ':')
            ++position;
    }
    // What no key of this text closed must not join the next batch closed locally.
    renderer->DiscardPendingFrom(firstVertex);
}

bool UserGeometrySync::ParseSegment(std::string_view segment, int& vertices, bool& reported)
{
    GeometryRenderer* renderer = m_core->GetGeometryRenderer();
    // Every token before the last ';' is a vertex; the last token is the key.
    const size_t keyStart = segment.rfind(';');
    // "a;b;l" has the vertices a and b and the key l; a segment without ';' is all key.
    const std::string_view key = keyStart == std::string_view::npos ? segment : segment.substr(keyStart + 1);
    bool withinLimit = true;
    if (keyStart != std::string_view::npos)
    {
        // The body keeps its final ';', so the find in the loop succeeds for each token.
        const std::string_view body = segment.substr(0, keyStart + 1);
        size_t start = 0;
        while (start < body.size())
        {
            const size_t end = body.find(';', start);
            const std::string_view token = body.substr(start, end - start);
            start = end + 1;
            // Vertex number 16384 is still taken and the next one stops the loop. The key below
            // then closes what was taken, and the false result ends the text.
            if (vertices >= kMaxVertices)
            {
                Print(PRINT_ERROR, "User geometry text has more than %d vertices; the rest is ignored", kMaxVertices);
                SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
                withinLimit = false;
                break;
            }
            glm::vec3 position;
            float size = 0.0f;
            glm::ivec4 colour;
            if (!ParseVertex(token, position, size, colour))
            {
                if (!reported)
                    SB_ERROR_REPORT(SB_SOURCE_NAME, kBadVertexLine,
                                    "Bad vertex while parsing user geometry string.");
                reported = true;
                // Leaves only this segment's loop; withinLimit stays true, so the segments after
                // it are still read.
                break;
            }
            renderer->AddVertex(position, size, colour);
            ++vertices;
        }
    }
    // With any other key, including the empty one after a trailing colon, the vertices stay
    // pending.
    if (key == "l")
        renderer->EndLineStrip();
    else if (key == "p")
        renderer->EndPoints();
    else if (key == "c")
        renderer->EndCylinderStrip();
    else if (key == "s")
        renderer->EndSWCSpheres();
    return withinLimit;
}
