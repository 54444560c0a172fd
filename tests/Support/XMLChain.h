// Deep chains of elements, for documents whose text cannot be written.
#pragma once

#include "EngineCore/HighLevel/XML/XMLNode.h"

namespace QovTest {

// Nested this deep, a chain's indentation alone (about 70,000 * 69,999
// bytes) passes what a text can hold, while the tree itself stays small.
constexpr int kUnwritableChainDepth = 70000;

// Appends count elements "e", each inside the one before, under node: the
// deepest, or null when one could not be made.
inline Halvane::EngineCore::XMLNode* AppendChain(Halvane::EngineCore::XMLNode* node,
                                                 int count = kUnwritableChainDepth)
{
    for (int i = 0; i < count && node; ++i)
        node = node->AppendChild("e", nullptr);
    return node;
}

} // namespace QovTest
