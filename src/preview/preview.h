// Preview: the small rendered preview of a project or a card. The media subsystem builds the
// rendering; so far it keeps its owner.
#pragma once

class Core;

class Preview
{
public:
    Preview() = default;
    virtual ~Preview() = default;
    Preview(const Preview&) = delete;
    Preview& operator=(const Preview&) = delete;

    void SetCore(Core* core) { m_core = core; }
    Core* GetCore() const { return m_core; }
    // Creates the preview's render target and programs: nothing yet.
    virtual void Init() {}

private:
    Core* m_core = nullptr;
};
