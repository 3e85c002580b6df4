// OpenProjectMenuState: marks that a project is open. It lies above the main menu (the usual
// stack: root, main menu, this state) and has no page. Building it on a stack of exactly three
// states creates and binds an empty voxel project, into which the caller then opens the project
// file; deleting the state closes the projects. While it is on top, the comma and period keys
// step through the frames and the keypad keys turn the project (1 radian per second about its
// own axes: 4 and 6 about x, 2 and 8 about y, 1 and 7 about z); the menu button opens the volume
// action menu, or in exhibit mode goes back to the main menu. It is not an open menu: tools keep
// their input.
//
// Threads: the frame-loop thread only.
#pragma once

#include "menustates/menustate.h"

class OpenProjectMenuState : public MenuState
{
public:
    // Framework key codes of the bindings.
    static constexpr int32_t kKeyComma = 39;
    static constexpr int32_t kKeyPeriod = 40;
    static constexpr int32_t kKeypad1 = 56;
    static constexpr int32_t kKeypad2 = 57;
    static constexpr int32_t kKeypad4 = 59;
    static constexpr int32_t kKeypad6 = 61;
    static constexpr int32_t kKeypad7 = 62;
    static constexpr int32_t kKeypad8 = 63;

    using MenuState::MenuState;
    // Closes the bound and the attached project.
    ~OpenProjectMenuState() override;

    void Build() override;
    // Pops the voice grammar state the build pushed and removes the wrist menu.
    void OnExit() override;
    // Turns the project while rotation keys are held.
    void Update(float elapsedSeconds, SB::Camera* camera) override;
    // Also forgets the held rotation keys: a release while another menu covers this state is
    // never seen, and the project would go on turning when it is shown again.
    void Deactivate() override;
    // Keeps the states below from drawing in the non-GUI pass; draws nothing itself.
    bool HasNonGUIDraw() const override { return true; }
    void OnMenuButton() override;

    // The held rotation keys per axis: bit 0 the negative key, bit 1 the positive one.
    int GetRotationKeys(int axis) const { return axis >= 0 && axis < 3 ? m_rotationKeys[axis] : 0; }

private:
    // Press sets, release clears the bit of the axis.
    void BindRotationKey(int32_t key, int axis, int bit);

    int m_rotationKeys[3] = {0, 0, 0};
    bool m_built = false;
};
