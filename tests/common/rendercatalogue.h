// A render catalogue of the test's own for menu tests without GL: the process-wide render
// templates are replaced by the renders of a scheme text (read, not compiled) for as long as
// the object lives, and restored after.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/voxels/renderschemes/renderschemes.h"

namespace TestUtil
{
class ScopedRenderCatalogue
{
public:
    explicit ScopedRenderCatalogue(const std::string& scheme) : m_saved(RenderSchemes::GetRenderTemplates())
    {
        RenderSchemes::SchemeText text;
        EXPECT_EQ(RenderSchemes::ParseSchemeText(scheme, text), RenderSchemes::ParseResult::Ok);
        RenderSchemes::GetRenderTemplates() = text.renders;
    }
    ~ScopedRenderCatalogue() { RenderSchemes::GetRenderTemplates() = m_saved; }
    ScopedRenderCatalogue(const ScopedRenderCatalogue&) = delete;
    ScopedRenderCatalogue& operator=(const ScopedRenderCatalogue&) = delete;

private:
    std::vector<RenderSchemes::Render> m_saved;
};
} // namespace TestUtil
