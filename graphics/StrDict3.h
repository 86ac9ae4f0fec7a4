// StrDict3<T>: string-keyed dictionary organised as a character trie.
//
// One node per key byte; the nodes of one level form a sibling list sorted by
// unsigned byte value, each node pointing at the first node of the level below.
// A key exists when the path of its bytes ends in a valid node. Keys may fold the
// case of ASCII letters, and can be found from a unique abbreviation (how the
// graphics interpreter accepts shortened command words, colour and font names).
// Nodes come 16 at a time from a block allocator and are recycled through its
// free list.
//
// Keys may be up to 65535 bytes long, so nothing here walks the trie by
// recursion or with a fixed-depth stack: release splices child lists into the
// sibling chain, enumeration keeps a growable stack and key buffer.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace TesselGraphics
{

enum EStoreCase {
    STORE_LOWERCASE = 0,
    STORE_UPPERCASE = 1,
};

template <class T> class StrDict3
{
  public:
    struct Node {
        bool m_bValid;
        char m_chMatch; // key byte after case folding, compared as unsigned
        Node *m_pNext;  // next sibling on the same level
        Node *m_pChild; // first node of the next level
        T m_data;       // meaningful only while m_bValid
    };

    class IAllocator
    {
      public:
        virtual ~IAllocator() = default;
        virtual Node *Get() = 0; // null when no memory can be had
        virtual void Release(Node *pNode) = 0;
    };

    template <unsigned N> class Allocator : public IAllocator
    {
      public:
        Allocator() = default;
        Allocator(const Allocator &) = delete;
        Allocator &operator=(const Allocator &) = delete;
        ~Allocator() override
        {
            while (m_pAllocBlocks) {
                AllocBlockNode *next = m_pAllocBlocks->m_pNext;
                delete m_pAllocBlocks;
                m_pAllocBlocks = next;
            }
        }

        Node *Get() override
        {
            if (m_pFree == nullptr) {
                auto *block = new (std::nothrow) AllocBlockNode();
                if (block == nullptr)
                    return nullptr;
                // The block's last node is handed out first; its first node
                // links to whatever was free before.
                for (unsigned i = 0; i < N; ++i)
                    block->m_aNodes[i].m_pNext = i ? &block->m_aNodes[i - 1] : m_pFree;
                m_pFree = &block->m_aNodes[N - 1];
                block->m_pNext = m_pAllocBlocks;
                m_pAllocBlocks = block;
                ++m_nTotalBlocks;
                m_nTotalNodes += N;
            }
            Node *node = m_pFree;
            m_pFree = node->m_pNext;
            node->m_bValid = false;
            node->m_chMatch = 0;
            node->m_pNext = nullptr;
            node->m_pChild = nullptr;
            ++m_nUsedNodes;
            return node;
        }

        void Release(Node *pNode) override
        {
            pNode->m_bValid = false;
            pNode->m_pChild = nullptr;
            pNode->m_pNext = m_pFree;
            m_pFree = pNode;
            --m_nUsedNodes;
        }

        unsigned long GetTotalBlocks() const { return m_nTotalBlocks; }
        unsigned long GetTotalNodes() const { return m_nTotalNodes; }
        unsigned long GetUsedNodes() const { return m_nUsedNodes; }

      private:
        struct AllocBlockNode {
            Node m_aNodes[N]{};
            AllocBlockNode *m_pNext = nullptr;
        };
        Node *m_pFree = nullptr;
        AllocBlockNode *m_pAllocBlocks = nullptr;
        unsigned long m_nTotalBlocks = 0;
        unsigned long m_nTotalNodes = 0;
        unsigned long m_nUsedNodes = 0;
    };

    using EnumCallback = bool (*)(const char *pszKey, T &data, void *pUserData);

    static constexpr unsigned MAX_KEY_LENGTH = 0xFFFF;

    StrDict3(bool bCaseSensitive, EStoreCase eStoreCase = STORE_LOWERCASE,
             IAllocator *pAlloc = nullptr)
        : m_pInternalAllocator(pAlloc ? nullptr : new Allocator<16>()),
          m_pAlloc(pAlloc ? pAlloc : m_pInternalAllocator), m_bCaseSensitive(bCaseSensitive),
          m_eStoreCase(eStoreCase)
    {
    }
    StrDict3(const StrDict3 &) = delete;
    StrDict3 &operator=(const StrDict3 &) = delete;

    virtual ~StrDict3()
    {
        RemoveAll();
        delete m_pInternalAllocator;
    }

    bool IsEmpty() const { return m_pFirst == nullptr; }

    // Node counters of the dictionary's own allocator (null with a caller's allocator).
    const Allocator<16> *GetInternalAllocator() const { return m_pInternalAllocator; }

    bool Set(const char *pszIndex, T data) { return Set0(MAX_KEY_LENGTH, pszIndex, data); }

    bool Set0(unsigned cbIndex, const char *pszIndex, T data)
    {
        if (pszIndex == nullptr || pszIndex[0] == 0 || cbIndex == 0)
            return false;
        if (cbIndex > MAX_KEY_LENGTH)
            cbIndex = MAX_KEY_LENGTH;
        Node *parent = nullptr;
        for (unsigned i = 0;; ++i) {
            unsigned char ch = Fold(pszIndex[i]);
            Node *node = FindOrInsert(parent, ch);
            if (node == nullptr)
                return false;
            if (i + 1 == cbIndex || pszIndex[i + 1] == 0) {
                node->m_bValid = true;
                node->m_data = data;
                return true;
            }
            parent = node;
        }
    }

    bool Find(const char *pszIndex, T &data, bool bPartialMatch = false, bool bUnambiguous = false,
              unsigned *keyOffset = nullptr) const
    {
        Node *node = FindRootNode(pszIndex, keyOffset);
        if (node == nullptr)
            return false;
        if (!node->m_bValid) {
            if (!(bPartialMatch && bUnambiguous))
                return false;
            node = FollowUniqueChain(node);
            if (node == nullptr)
                return false;
        }
        data = node->m_data;
        return true;
    }

    bool Exists(const char *pszIndex) const
    {
        Node *node = FindRootNode(pszIndex, nullptr);
        return node != nullptr && node->m_bValid;
    }

    bool Remove(const char *pszIndex, T *ptr = nullptr)
    {
        if (pszIndex == nullptr || pszIndex[0] == 0)
            return false;
        Node *parent = nullptr;
        Node *prev = nullptr;
        Node *node = m_pFirst;
        for (unsigned i = 0;; ++i) {
            unsigned char ch = Fold(pszIndex[i]);
            prev = nullptr;
            while (node != nullptr && Byte(node) < ch) {
                prev = node;
                node = node->m_pNext;
            }
            if (node == nullptr || Byte(node) != ch)
                return false;
            if (i + 1 == MAX_KEY_LENGTH || pszIndex[i + 1] == 0)
                break;
            parent = node;
            node = node->m_pChild;
        }
        if (!node->m_bValid)
            return false;
        if (ptr)
            *ptr = node->m_data;
        if (node->m_pChild != nullptr) {
            node->m_bValid = false;
            return true;
        }
        if (prev)
            prev->m_pNext = node->m_pNext;
        else if (parent)
            parent->m_pChild = node->m_pNext;
        else
            m_pFirst = node->m_pNext;
        m_pAlloc->Release(node);
        return true;
    }

    void RemoveAll()
    {
        ReleaseAllNodes(m_pFirst);
        m_pFirst = nullptr;
    }

    // Deletes every pointer value (through its virtual destructor) and leaves a null
    // in its place; nodes and keys stay.
    void DeleteContents()
    {
        static_assert(std::is_pointer_v<T>, "DeleteContents needs pointer values");
        EnumDictionary(&DeleteContentsCallback, nullptr);
    }

    // Depth-first, pre-order: keys in increasing byte order, each before the longer
    // keys it starts. With a start key only that key and the keys continuing it are
    // visited. Returns false when the callback stopped the walk.
    bool EnumDictionary(EnumCallback pfCallback, void *pUserData, const char *pszStartKey = nullptr)
    {
        Node *start = m_pFirst;
        std::string key;
        if (pszStartKey != nullptr && pszStartKey[0] != 0) {
            start = FindRootNode(pszStartKey, nullptr);
            if (start == nullptr)
                return true;
            for (const char *p = pszStartKey; *p && key.size() < MAX_KEY_LENGTH; ++p)
                key.push_back(char(Fold(*p)));
            key.pop_back();
        }
        return EnumDictionary0(start, pszStartKey == nullptr || pszStartKey[0] == 0, key,
                               pfCallback, pUserData);
    }

    int ConvertCase(char ch) const { return Fold(ch); }

  private:
    static unsigned char Byte(const Node *node)
    {
        return static_cast<unsigned char>(node->m_chMatch);
    }

    unsigned char Fold(char ch) const
    {
        unsigned char c = static_cast<unsigned char>(ch);
        if (m_bCaseSensitive)
            return c;
        if (m_eStoreCase == STORE_LOWERCASE && c >= 'A' && c <= 'Z')
            return static_cast<unsigned char>(c - 'A' + 'a');
        if (m_eStoreCase == STORE_UPPERCASE && c >= 'a' && c <= 'z')
            return static_cast<unsigned char>(c - 'a' + 'A');
        return c;
    }

    Node *NewNode(unsigned char ch)
    {
        Node *node = m_pAlloc->Get();
        if (node == nullptr)
            return nullptr;
        node->m_bValid = false;
        node->m_chMatch = static_cast<char>(ch);
        node->m_pNext = nullptr;
        node->m_pChild = nullptr;
        return node;
    }

    // The node for byte ch on the level below parent (the top level for null),
    // inserted in sorted place when missing.
    Node *FindOrInsert(Node *parent, unsigned char ch)
    {
        Node **link = parent ? &parent->m_pChild : &m_pFirst;
        while (*link != nullptr && Byte(*link) < ch)
            link = &(*link)->m_pNext;
        if (*link != nullptr && Byte(*link) == ch)
            return *link;
        Node *node = NewNode(ch);
        if (node == nullptr)
            return nullptr;
        node->m_pNext = *link;
        *link = node;
        return node;
    }

    Node *FindRootNode(const char *pszIndex, unsigned *keyOffset) const
    {
        if (pszIndex == nullptr || pszIndex[0] == 0 || m_pFirst == nullptr)
            return nullptr;
        Node *level = m_pFirst;
        Node *lastMatch = nullptr;
        for (unsigned i = 0;; ++i) {
            unsigned char ch = Fold(pszIndex[i]);
            Node *node = level;
            while (node != nullptr && Byte(node) < ch)
                node = node->m_pNext;
            if (node == nullptr || Byte(node) != ch) {
                if (keyOffset != nullptr && lastMatch != nullptr && lastMatch->m_bValid) {
                    *keyOffset = i;
                    return lastMatch;
                }
                return nullptr;
            }
            if (i + 1 == MAX_KEY_LENGTH || pszIndex[i + 1] == 0)
                return node;
            lastMatch = node;
            level = node->m_pChild;
        }
    }

    // Below a non-valid node: the one key it abbreviates, or null when there are
    // several or when a shorter key continues into a longer one.
    static Node *FollowUniqueChain(Node *node)
    {
        for (;;) {
            Node *child = node->m_pChild;
            if (child == nullptr || child->m_pNext != nullptr)
                return nullptr;
            if (child->m_bValid)
                return child->m_pChild == nullptr ? child : nullptr;
            node = child;
        }
    }

    // Releases a sibling list and everything below it without recursion: each
    // child list is spliced into the chain right after its parent.
    void ReleaseAllNodes(Node *pNode)
    {
        while (pNode != nullptr) {
            Node *child = pNode->m_pChild;
            if (child != nullptr) {
                Node *last = child;
                while (last->m_pNext != nullptr)
                    last = last->m_pNext;
                last->m_pNext = pNode->m_pNext;
                pNode->m_pNext = child;
            }
            Node *next = pNode->m_pNext;
            m_pAlloc->Release(pNode);
            pNode = next;
        }
    }

    bool EnumDictionary0(Node *start, bool withSiblings, std::string &key, EnumCallback pfCallback,
                         void *pUserData)
    {
        std::vector<Node *> stack;
        Node *node = start;
        while (node != nullptr) {
            key.push_back(node->m_chMatch);
            if (node->m_bValid && !pfCallback(key.c_str(), node->m_data, pUserData))
                return false;
            if (node->m_pChild != nullptr) {
                stack.push_back(node);
                node = node->m_pChild;
                continue;
            }
            key.pop_back();
            while (node->m_pNext == nullptr || (stack.empty() && !withSiblings)) {
                if (stack.empty())
                    return true;
                node = stack.back();
                stack.pop_back();
                key.pop_back();
            }
            node = node->m_pNext;
        }
        return true;
    }

    static bool DeleteContentsCallback(const char *, T &data, void *)
    {
        if constexpr (std::is_pointer_v<T>) {
            delete data;
            data = nullptr;
        }
        return true;
    }

    Allocator<16> *m_pInternalAllocator;
    IAllocator *m_pAlloc;
    bool m_bCaseSensitive;
    EStoreCase m_eStoreCase;
    Node *m_pFirst = nullptr;
};

} // namespace TesselGraphics
