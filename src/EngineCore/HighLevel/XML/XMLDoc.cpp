#include "EngineCore/HighLevel/XML/XMLDoc.h"

#include "EngineCore/HighLevel/XML/XMLArena.h"

namespace Halvane {
namespace EngineCore {

XMLDoc::XMLDoc() : m_pArena(nullptr), m_pSource(nullptr)
{
    m_oNode.SetKind(XMLNode::kDocument);
    m_oParseInfo.ClearError();
}

XMLDoc::XMLDoc(const char* name) : m_oNode(name), m_pArena(nullptr), m_pSource(nullptr)
{
    m_oNode.SetKind(XMLNode::kDocument);
    m_oParseInfo.ClearError();
}

XMLDoc::~XMLDoc()
{
    Release();
}

void XMLDoc::Empty()
{
    Release();
}

void XMLDoc::Release()
{
    // A tree that is not loose dies with its arena, without a walk.
    if (m_pArena && !m_pArena->IsLoose())
    {
        m_oNode.ForgetChildrenIn(m_pArena);
        m_pArena->DropAll();
        m_pArena = nullptr;
    }
    m_oNode.Close();
    // Nodes detached from the document keep the arena alive until they go.
    if (m_pArena)
        m_pArena->Release();
    m_pArena = nullptr;
}

XMLArena* XMLDoc::GetArena()
{
    if (!m_pArena)
        m_pArena = XMLArena::Create();
    return m_pArena;
}

XMLNode* XMLDoc::RootElement() const
{
    for (u32 i = 0; i < m_oNode.GetChildCount(); ++i)
    {
        XMLNode* child = m_oNode.GetChild(i);
        if (child->GetKind() == XMLNode::kElement)
            return child;
    }
    return nullptr;
}

void XMLDoc::ClearError()
{
    m_oParseInfo.ClearError();
}

void XMLDoc::Copy(const XMLDoc* other)
{
    if (!other || other == this)
        return;
    m_oNode.CopyBranch(const_cast<XMLNode*>(&other->m_oNode));
}

} // namespace EngineCore
} // namespace Halvane
