/*
 * Loads a project's label texts and placed labels from its metadata store, adds and removes placed
 * labels, and draws them as billboards. InjectDB has to run first: until it has filled the text
 * list and the texture map, nothing can be placed. Placement writes a record under a key chosen by
 * FreeKey and remembers that key in the instance, so that deletion removes that one record.
 * Positions are divided by the voxel size on the way into the store and multiplied by it on
 * loading.
 */
#include "foundation/labelmanager/labelmanager.h"

#include <cstdio>
#include <limits>
#include <utility>

#include "configsettings/configmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "logging.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "sbframework/sbtextengine/textengine.h"

namespace
{
std::string Number(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(value));
    return text;
}

bool SameValue(const LabelManager::LabelInstance& a, const LabelManager::LabelInstance& b)
{
    // The floats are compared exactly, because records that differ only past the sixth decimal
    // form the same key name and are still different labels. The key is left out, as a decoded
    // record has none.
    return a.position == b.position && a.text == b.text && a.scale == b.scale;
}

// Suffixes tried for a key that names another instance, beyond the instances held.
constexpr size_t kSpareSuffixes = 64;
} // namespace

std::string LabelManager::ConvertLineBreaks(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (char c : text)
    {
        if (c == '\n')
            shown += "<n>";
        else if (c != '\r')
            shown += c;
    }
    return shown;
}

std::string LabelManager::InstanceKeyName(const std::string& text, const glm::vec3& stored, float scale)
{
    return "labelInstancesScaled::" + text + Number(stored.x) + "_" + Number(stored.y) + "_" + Number(stored.z) +
           "_scale:" + Number(scale);
}

std::string LabelManager::LegacyKeyName(const std::string& text, const glm::vec3& stored)
{
    return "labelInstances::" + text + Number(stored.x) + "_" + Number(stored.y) + "_" + Number(stored.z);
}

glm::vec3 LabelManager::VoxelSize() const
{
    return m_db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
}

std::string LabelManager::FreeKey(const std::string& name, const LabelInstance& value) const
{
    const std::string base = m_db.FullKey(name);
    // Each held instance can block one key at most, so even when all of them clash, 65 keys are
    // left to try against the store.
    const size_t attempts = m_instances.size() + kSpareSuffixes;
    for (size_t n = 0; n <= attempts; ++n)
    {
        const std::string key = n == 0 ? base : base + "#" + std::to_string(n);
        // The test is inside the loop because a suffix lengthens the key. A key of 1023 bytes
        // passes and one of 1024 does not, since the terminating zero needs a byte too.
        if (key.size() >= kKeyBufferSize)
        {
            Print(PRINT_WARNING, "Label \"%s\" not stored: its key would take %zu bytes, the store's limit is %zu",
                  value.text.c_str(), key.size() + 1, kKeyBufferSize);
            return std::string();
        }
        bool held = false;
        // A held key is passed over even for an equal value: the same label placed twice at one
        // point gets two keys, so deleting one leaves the other's record.
        for (const LabelInstance& instance : m_instances)
            held = held || instance.key == key;
        if (held)
            continue;
        std::string bytes;
        if (!m_db.Get(key.c_str(), bytes) || bytes.empty())
            return key;
        // A stored copy of the very same value is this instance's own (written before).
        LabelInstance stored;
        // This lets an interrupted migration resume: a record that an earlier load already rewrote
        // is found here and its key used again, instead of a second copy being stored under "#1".
        if (ProjectIO::StoreDetail::Decode(bytes, stored) && SameValue(stored, value))
            return key;
    }
    Print(PRINT_WARNING, "Label \"%s\" not stored: the %zu keys tried for it all name other instances",
          value.text.c_str(), attempts + 1);
    return std::string();
}

void LabelManager::InjectDB(ProjectIO::DBAccessor db, LabelTextureFactory* factory)
{
    m_db = std::move(db);
    m_labels.clear();
    m_textures.clear();
    m_instances.clear();

    std::vector<std::pair<std::string, std::string>> texts;
    m_db.GetAllWithPrefix<std::string>(m_db.FullKey("labels::"), texts);

    TextEngine* engine = factory ? TextEngine::GetInstance() : nullptr;
    int font = 0;
    if (engine)
    {
        engine->SetDPI(72, 72);
        font = engine->GetFontId("Large");
    }
    for (const auto& [key, value] : texts)
    {
        const std::string shown = ConvertLineBreaks(value);
        LabelTexture entry;
        // An engine is set only when a factory was given, so factory needs no test here. Without
        // one the entry stays empty but is still inserted below, which keeps the instances of this
        // text from being deleted as orphans.
        if (engine)
        {
            const std::string wrapped = engine->GetWordWrappedString(shown, kWrapWidth, font);
            entry.size = engine->MeasureText(wrapped, glm::ivec4(255), font);
            entry.texture =
                factory->GetLabelTexture(wrapped, glm::vec4(255.0f), glm::vec4(0.01f), font, entry.size);
        }
        m_labels.push_back(shown);
        m_textures[shown] = std::move(entry);
    }

    // Legacy instances: rewritten under the scaled form (scale 0.0005) when their text is a
    // label, then their old key goes; those of vanished labels only go.
    std::vector<std::pair<std::string, LegacyLabelInstance>> legacy;
    // The colons matter: this prefix does not match the keys that begin with
    // "labelInstancesScaled::".
    m_db.GetAllWithPrefix<LegacyLabelInstance>(m_db.FullKey("labelInstances::"), legacy);
    for (const auto& [key, record] : legacy)
    {
        if (m_textures.count(record.text))
        {
            const LabelInstance migrated{record.position, record.text, kLegacyScale, std::string()};
            const std::string newKey = FreeKey(InstanceKeyName(record.text, record.position, kLegacyScale), migrated);
            // The new record is written before the old one is deleted, so a failed write loses
            // nothing and the next load tries again. Rewritten records are picked up by the pass
            // further down.
            if (newKey.empty() || !m_db.Put<LabelInstance>(newKey.c_str(), migrated))
            {
                Print(PRINT_WARNING, "Label instance under %s kept in its old form: it could not be rewritten",
                      key.c_str());
                continue;
            }
        }
        m_db.DeleteFullKey(key.c_str());
    }

    std::vector<std::pair<std::string, LabelInstance>> stored;
    m_db.GetAllWithPrefix<LabelInstance>(m_db.FullKey("labelInstancesScaled::"), stored);
    const glm::vec3 voxelSize = VoxelSize();
    for (auto& [key, record] : stored)
    {
        if (!m_textures.count(record.text))
        {
            m_db.DeleteFullKey(key.c_str());
            continue;
        }
        // A stored x of 25 with a voxel size of 2 becomes 50 in memory. The key is taken as found,
        // including any suffix.
        record.position *= voxelSize;
        record.key = key;
        m_instances.push_back(std::move(record));
    }
}

void LabelManager::AddLabelInstance(int index, glm::vec3 position, float scale)
{
    if (m_labels.empty())
        return;
    if (index < 0 || size_t(index) >= m_labels.size())
    {
        Print(PRINT_WARNING, "Label %d not placed: the project has labels 0 to %zu", index, m_labels.size() - 1);
        return;
    }
    LabelInstance instance{position, m_labels[size_t(index)], scale, std::string()};
    if (!ConfigManager::GetBoolVariable("demoMode"))
    {
        // The key is formed from the divided position, the same numbers the record holds. In demo
        // mode the key stays empty, and a later deletion then leaves the store alone.
        LabelInstance stored = instance;
        stored.position = position / VoxelSize();
        instance.key = FreeKey(InstanceKeyName(stored.text, stored.position, scale), stored);
        if (instance.key.empty())
            return;
        if (!m_db.Put<LabelInstance>(instance.key.c_str(), stored))
            Print(PRINT_WARNING, "Label \"%s\" placed but not stored: the metadata store refused %s",
                  instance.text.c_str(), instance.key.c_str());
    }
    m_instances.push_back(std::move(instance));
}

void LabelManager::DeleteLabelInstance(LabelInstance instance)
{
    for (auto it = m_instances.begin(); it != m_instances.end(); ++it)
    {
        if (it->position != instance.position)
            continue;
        // With demo mode on, the record of a stored label stays, so the label comes back at the
        // next load.
        if (!ConfigManager::GetBoolVariable("demoMode") && !it->key.empty())
            m_db.DeleteFullKey(it->key.c_str());
        m_instances.erase(it);
        return;
    }
}

LabelManager::LabelTexture LabelManager::GetLabelTexture(int index) const
{
    if (m_textures.empty() || index < 0 || size_t(index) >= m_labels.size())
        return LabelTexture();
    const auto it = m_textures.find(m_labels[size_t(index)]);
    return it != m_textures.end() ? it->second : LabelTexture();
}

LabelManager::LabelInstance LabelManager::GetNearestLabelInstance(const glm::vec3& worldPoint,
                                                                  const ITransformation& transformation) const
{
    float best = std::numeric_limits<float>::max();
    LabelInstance result;
    for (const LabelInstance& instance : m_instances)
    {
        const float d = glm::length(worldPoint - transformation.VoxelToWorld(instance.position));
        // A label exactly 0.1 away is not found. An empty result has the position (0, 0, 0), which
        // a placed label can have too, so position alone does not show a miss.
        if (d < best && d < kNearestDistance)
        {
            result = instance;
            best = d;
        }
    }
    return result;
}

int LabelManager::GetNextLabelIndex(int i) const
{
    const int count = int(m_labels.size());
    if (count == 0)
        return 0;
    // The remainder keeps the sign of the dividend, hence the correction: with 3 labels, 2 gives
    // 0, while -5 gives -4 % 3 = -1 and then 2.
    const int next = (i + 1) % count;
    return next < 0 ? next + count : next;
}

int LabelManager::GetPreviousLabelIndex(int i) const
{
    const int count = int(m_labels.size());
    if (count == 0)
        return 0;
    const int previous = (i + count - 1) % count;
    return previous < 0 ? previous + count : previous;
}

void LabelManager::Update(BaseProject* project, GeometryRenderer* renderer, LabelTextureFactory*)
{
    if (!renderer || !ConfigManager::GetBoolVariable("showLabels"))
        return;
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return;
    const float unit = transformation->GetScale() / transformation->GetNormalizationScale();
    for (const LabelInstance& instance : m_instances)
    {
        const auto it = m_textures.find(instance.text);
        const LabelTexture entry = it != m_textures.end() ? it->second : LabelTexture();
        // Each label sets its own texture, so its batch is ended before the next one starts. The
        // position goes in as held in memory, without VoxelToWorld.
        renderer->SetTexture(entry.texture, entry.size, entry.size / 2);
        renderer->AddVertex(instance.position, unit * instance.scale, glm::ivec4(255));
        renderer->EndBillboards();
    }
}
