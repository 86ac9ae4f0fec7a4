// SimpleListDL<T>: intrusive doubly linked list; T carries m_pPrev and m_pNext.
#pragma once

namespace TesselGraphics
{

template <class T> class SimpleListDL
{
  public:
    SimpleListDL() = default;
    // Copying is disabled because two lists would then delete the same nodes.
    SimpleListDL(const SimpleListDL &) = delete;
    SimpleListDL &operator=(const SimpleListDL &) = delete;
    // The list owns its nodes: any still linked at destruction are deleted, so they must come from
    // new.
    ~SimpleListDL() { DeleteNodes(); }

    T *GetFirst() const { return m_pFirst; }
    T *GetLast() const { return m_pLast; }
    unsigned long GetCount() const { return m_nItems; }

    // Both links of pNode are overwritten, so it must not already be in any list.
    void AddLast(T *pNode)
    {
        pNode->m_pNext = nullptr;
        pNode->m_pPrev = m_pLast;
        if (m_pLast)
            m_pLast->m_pNext = pNode;
        else
            m_pFirst = pNode;
        m_pLast = pNode;
        ++m_nItems;
    }

    // Returns null on an empty list, which ends the DeleteNodes loop; the removed node's links are
    // cleared.
    T *RemoveFirst()
    {
        T *node = m_pFirst;
        if (node == nullptr)
            return nullptr;
        m_pFirst = node->m_pNext;
        if (m_pFirst)
            m_pFirst->m_pPrev = nullptr;
        else
            m_pLast = nullptr;
        node->m_pNext = node->m_pPrev = nullptr;
        --m_nItems;
        return node;
    }

    // Removes and deletes every node, first to last.
    void DeleteNodes()
    {
        while (T *node = RemoveFirst())
            delete node;
    }

  private:
    T *m_pFirst = nullptr;
    T *m_pLast = nullptr;
    unsigned long m_nItems = 0;
};

} // namespace TesselGraphics
