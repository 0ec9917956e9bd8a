// UT containers checked against std::map on random operations, plus the
// edge cases where the containers' own rules matter.
#include "VOCE/common/voce/ut.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <random>
#include <thread>

namespace {

// Height of a subtree; fails the test when a balance field is wrong, the
// subtree is out of balance or out of order.
int check_avl(const UT_AVLNode* n, long lo, long hi)
{
    if (!n)
        return 0;
    EXPECT_GT(long(n->key), lo);
    EXPECT_LT(long(n->key), hi);
    int l = check_avl(n->left, lo, n->key);
    int r = check_avl(n->right, n->key, hi);
    EXPECT_EQ(n->balance, r - l) << "key " << n->key;
    EXPECT_LE(std::abs(r - l), 1) << "key " << n->key;
    return 1 + std::max(l, r);
}

int dummy[4096];

TEST(UtAvl, RandomOperationsMatchStdMap)
{
    // Small key ranges make collisions and deletions of inner nodes common;
    // the extremes check the overflow-free compare.
    const std::vector<std::pair<int32_t, int32_t>> ranges = {
        {0, 64}, {-500, 500}, {INT_MIN, INT_MIN + 40}, {INT_MAX - 40, INT_MAX}};
    std::mt19937 rng(1234);
    for (auto [lo, hi] : ranges) {
        UT_AVLTree* t = UT_CreateAVLTree();
        ASSERT_NE(t, nullptr);
        std::map<int32_t, void*> ref;
        std::uniform_int_distribution<int64_t> key(lo, hi);
        for (int i = 0; i < 4000; ++i) {
            int32_t k = int32_t(key(rng));
            void* d = &dummy[i % 4096];
            switch (rng() % 3) {
            case 0: {
                int rc = UT_AddToAVLTree(t, k, d);
                bool fresh = ref.emplace(k, d).second;
                ASSERT_EQ(rc, fresh ? 0 : -1);
                break;
            }
            case 1: {
                int rc = UT_RemFromAVLTree(t, k);
                ASSERT_EQ(rc, ref.erase(k) ? 0 : 3);
                break;
            }
            default: {
                auto it = ref.find(k);
                ASSERT_EQ(UT_SearchAVLTree(t, k), it == ref.end() ? nullptr : it->second);
            }
            }
            if (i % 250 == 0)
                check_avl(t->root, long(INT_MIN) - 1, long(INT_MAX) + 1);
        }
        check_avl(t->root, long(INT_MIN) - 1, long(INT_MAX) + 1);
        for (auto& [k, d] : ref)
            EXPECT_EQ(UT_SearchAVLTree(t, k), d);
        UT_DeleteAVLTree(t);
    }
}

TEST(UtAvl, DuplicateKeepsFirstDataAndNullTreeIsRefused)
{
    UT_AVLTree* t = UT_CreateAVLTree();
    int a, b;
    EXPECT_EQ(UT_AddToAVLTree(t, 7, &a), 0);
    EXPECT_EQ(UT_AddToAVLTree(t, 7, &b), -1);
    EXPECT_EQ(UT_SearchAVLTree(t, 7), &a);
    EXPECT_EQ(UT_RemFromAVLTree(t, 8), 3);
    EXPECT_EQ(UT_SearchAVLTree(t, 7), &a);
    EXPECT_EQ(UT_AddToAVLTree(nullptr, 1, &a), -1);
    EXPECT_EQ(UT_SearchAVLTree(nullptr, 1), nullptr);
    EXPECT_EQ(UT_RemFromAVLTree(nullptr, 1), 3);
    UT_DeleteAVLTree(t);
}

TEST(UtSortedArray, RandomOperationsMatchStdMap)
{
    constexpr uint32_t cap = 16;
    UT_SortedArray* a = UT_CreateSortedArray(cap);
    ASSERT_NE(a, nullptr);
    std::map<uint32_t, uintptr_t> ref;
    std::mt19937 rng(99);
    const uint32_t keys[] = {0, 1, 2, 3, 5, 8, 13, 21, 34, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFDu,
                             40, 41, 42, 43, 44, 45, 46, 47, 48, 49};
    for (int i = 0; i < 5000; ++i) {
        uint32_t k = keys[rng() % (sizeof keys / sizeof keys[0])];
        UT_Element e{k, uintptr_t(i)};
        if (rng() % 2) {
            // The array stores duplicates; the model keeps the keys unique
            // by only adding absent ones.
            if (ref.count(k))
                continue;
            int rc = UT_AddElement(a, &e);
            ASSERT_EQ(rc, ref.size() < cap ? 0 : -1);
            if (rc == 0)
                ref[k] = e.value;
        } else {
            int rc = UT_RemElement(a, &e);
            ASSERT_EQ(rc, ref.erase(k) ? 0 : -1);
        }
        ASSERT_EQ(a->count, ref.size());
        uint32_t j = 0;
        for (auto& [rk, rv] : ref) {
            ASSERT_EQ(a->elements[j].key, rk);
            ASSERT_EQ(a->elements[j].value, rv);
            ++j;
        }
        for (; j < cap; ++j)
            ASSERT_EQ(a->elements[j].key, UT_FREE_KEY);
        UT_Element* found = UT_SearchElement(k, a);
        ASSERT_EQ(found != nullptr, ref.count(k) == 1);
    }
    UT_DeleteSortedArray(a);
}

TEST(UtSortedArray, FullArrayFreeMarkerAndAbsentKey)
{
    UT_SortedArray* a = UT_CreateSortedArray(2);
    UT_Element e9{9, 90}, e4{4, 40}, e6{6, 60};
    EXPECT_EQ(UT_AddElement(a, &e9), 0);
    EXPECT_EQ(UT_AddElement(a, &e4), 0);
    EXPECT_EQ(UT_AddElement(a, &e6), -1);
    EXPECT_EQ(UT_RemElement(a, &e4), 0);
    EXPECT_EQ(UT_AddElement(a, &e6), 0);
    EXPECT_EQ(a->elements[0].key, 6u);
    EXPECT_EQ(a->elements[1].key, 9u);
    EXPECT_EQ(UT_RemElement(a, &e4), -1);
    EXPECT_EQ(UT_SearchElement(9, a)->value, 90u);
    UT_Element marker{UT_FREE_KEY, 1}, top{0xFFFFFFFFu, 1};
    EXPECT_EQ(UT_RemElement(a, &e9), 0);
    EXPECT_EQ(UT_AddElement(a, &marker), -1);
    EXPECT_EQ(UT_AddElement(a, &top), -1);
    EXPECT_EQ(UT_SearchElement(UT_FREE_KEY, a), nullptr);
    EXPECT_EQ(UT_AddElement(nullptr, &e4), -1);
    UT_DeleteSortedArray(a);
}

struct Node {
    UT_ListNode link;
    int v;
};

std::vector<int> walk(UT_List* l)
{
    std::vector<int> out;
    for (UT_ListNode* n = l->head; n; n = n->next)
        out.push_back(reinterpret_cast<Node*>(n)->v);
    return out;
}

TEST(UtList, HeadAndTailFollowAddsAndRemovals)
{
    UT_List* l = UT_CreateList();
    Node a{{}, 1}, b{{}, 2}, c{{}, 3}, stray{{}, 9};
    EXPECT_EQ(UT_IsListEmpty(l), 1);
    UT_AddToTail(l, &a);
    EXPECT_EQ(l->head, &a.link);
    EXPECT_EQ(l->tail, &a.link);
    UT_RemoveNode(l, &a);
    EXPECT_EQ(UT_IsListEmpty(l), 1);
    EXPECT_EQ(l->tail, nullptr);

    UT_AddToTail(l, &b);
    UT_AddToFront(l, &a);
    UT_AddToTail(l, &c);
    EXPECT_EQ(walk(l), (std::vector<int>{1, 2, 3}));
    UT_RemoveNode(l, &stray);
    EXPECT_EQ(walk(l), (std::vector<int>{1, 2, 3}));
    UT_RemoveNode(l, &c);
    EXPECT_EQ(l->tail, &b.link);
    UT_AddToTail(l, &c);
    UT_RemoveNode(l, &b);
    EXPECT_EQ(walk(l), (std::vector<int>{1, 3}));
    EXPECT_EQ(UT_GetFront(l), &a);
    UT_RemoveNode(l, &a);
    UT_RemoveNode(l, &c);
    EXPECT_EQ(UT_GetFront(l), nullptr);
    EXPECT_EQ(UT_IsListEmpty(nullptr), 1);
    UT_DeleteList(l);
}

TEST(UtSem, WaitForeverBlocksUntilPostAndTimedWaitExpires)
{
    UT_Sem* s = UT_SemInit(0);
    std::atomic<bool> taken{false};
    std::thread t([&] {
        EXPECT_EQ(UT_SemWait(s, UT_WAIT_FOREVER), 0);
        taken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(taken.load());
    UT_SemPost(s);
    t.join();
    EXPECT_TRUE(taken.load());

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(UT_SemWait(s, 30), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(29));
    UT_SemPost(s);
    EXPECT_EQ(UT_SemWait(s, 30), 0);
    UT_SemDestroy(s);

    testing::internal::CaptureStdout();
    EXPECT_EQ(UT_SemWait(nullptr, UT_WAIT_FOREVER), -1);
    EXPECT_EQ(UT_SemPost(nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "UT_SemWait:SSem pointer is NULL\nUT_SemPost:SSem pointer is NULL\n");
}

TEST(UtMisc, ByteOrderAndThreadHandles)
{
    EXPECT_EQ(UT_IsLittleEndian(), 1);
    uint32_t w = 0x11223344;
    VENG_BigToLittleEndian(&w);
    EXPECT_EQ(w, 0x11223344u);
    EXPECT_EQ(UT_JoinThread(nullptr), -1);
    EXPECT_EQ(UT_CancelThread(nullptr), -1);
    std::atomic<int> ran{0};
    UT_Thread* h = UT_CreateThread([](void* p) -> void* {
        static_cast<std::atomic<int>*>(p)->store(1);
        return nullptr;
    }, &ran);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(UT_JoinThread(h), 0);
    free(h);
    EXPECT_EQ(ran.load(), 1);
}

} // namespace
