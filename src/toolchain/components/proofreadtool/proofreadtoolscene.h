// ProofreadToolScene: the proofread tool's controller display with a two-face touchpad dial
// (face 0: 4 detents, spinning on after the finger leaves; face 1: 50 detents, starting at the
// angle pi/4, detent 6). The dial turns with or without a project.
#pragma once

#include "toolchain/components/dialtoolscene.h"

class ProofreadToolScene : public DialToolScene
{
public:
    static constexpr float kFineStartAngle = 0.7853982f;
    static constexpr int kFineStartStep = 6;

    explicit ProofreadToolScene(Tool* owner);

    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;

private:
    void SetUpDial();
};
