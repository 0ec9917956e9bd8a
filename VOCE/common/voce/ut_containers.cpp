// UT containers: AVL tree, linked list, sorted array, byte order.
//
// Every operation that touches a container holds the container's semaphore
// for its whole run and posts it on every path; operations that only log a
// null argument take nothing.
#include "VOCE/common/voce/ut.h"

#include <cstdlib>

namespace {

void ut_warn(const char* text)
{
    UT_TRACE(UT_MOD_UT, 4, "%s", text);
}

void lock(UT_Sem* s)
{
    UT_SemWait(s, UT_WAIT_FOREVER);
}

void unlock(UT_Sem* s)
{
    UT_SemPost(s);
}

// ---- AVL ----
// Balance is height(right) - height(left). Insert and delete are recursive
// and report whether the subtree's height changed.

// Left-heavy (balance -2) subtree at p: rotates and returns whether the
// subtree's height went down by one (the delete case needs it).
bool fix_left(UT_AVLNode*& p)
{
    UT_AVLNode* l = p->left;
    if (l->balance <= 0) {
        bool shrinks = l->balance != 0;
        p->left = l->right;
        l->right = p;
        if (l->balance == 0) {
            p->balance = -1;
            l->balance = 1;
        } else {
            p->balance = 0;
            l->balance = 0;
        }
        p = l;
        return shrinks;
    }
    UT_AVLNode* lr = l->right;
    l->right = lr->left;
    p->left = lr->right;
    lr->left = l;
    lr->right = p;
    p->balance = lr->balance == -1 ? 1 : 0;
    l->balance = lr->balance == 1 ? -1 : 0;
    lr->balance = 0;
    p = lr;
    return true;
}

bool fix_right(UT_AVLNode*& p)
{
    UT_AVLNode* r = p->right;
    if (r->balance >= 0) {
        bool shrinks = r->balance != 0;
        p->right = r->left;
        r->left = p;
        if (r->balance == 0) {
            p->balance = 1;
            r->balance = -1;
        } else {
            p->balance = 0;
            r->balance = 0;
        }
        p = r;
        return shrinks;
    }
    UT_AVLNode* rl = r->left;
    r->left = rl->right;
    p->right = rl->left;
    rl->right = r;
    rl->left = p;
    p->balance = rl->balance == 1 ? -1 : 0;
    r->balance = rl->balance == -1 ? 1 : 0;
    rl->balance = 0;
    p = rl;
    return true;
}

// Returns false when out of memory (the tree is unchanged then).
bool avl_insert(UT_AVLTree* t, UT_AVLNode*& p, const UT_AVLNode& probe, bool& grew)
{
    if (!p) {
        p = static_cast<UT_AVLNode*>(calloc(1, sizeof(UT_AVLNode)));
        if (!p)
            return false;
        p->key = probe.key;
        p->data = probe.data;
        grew = true;
        return true;
    }
    if (t->compare(p, &probe) > 0) {
        if (!avl_insert(t, p->left, probe, grew))
            return false;
        if (grew) {
            if (--p->balance == 0)
                grew = false;
            else if (p->balance == -2) {
                fix_left(p);
                grew = false;
            }
        }
    } else {
        if (!avl_insert(t, p->right, probe, grew))
            return false;
        if (grew) {
            if (++p->balance == 0)
                grew = false;
            else if (p->balance == 2) {
                fix_right(p);
                grew = false;
            }
        }
    }
    return true;
}

void left_shrunk(UT_AVLNode*& p, bool& shrunk)
{
    ++p->balance;
    if (p->balance == 1)
        shrunk = false;
    else if (p->balance == 2)
        shrunk = fix_right(p);
}

void right_shrunk(UT_AVLNode*& p, bool& shrunk)
{
    --p->balance;
    if (p->balance == -1)
        shrunk = false;
    else if (p->balance == -2)
        shrunk = fix_left(p);
}

// Returns whether the key was found.
bool avl_remove(UT_AVLTree* t, UT_AVLNode*& p, const UT_AVLNode& probe, bool& shrunk)
{
    if (!p)
        return false;
    int32_t c = t->compare(p, &probe);
    if (c > 0) {
        if (!avl_remove(t, p->left, probe, shrunk))
            return false;
        if (shrunk)
            left_shrunk(p, shrunk);
        return true;
    }
    if (c < 0) {
        if (!avl_remove(t, p->right, probe, shrunk))
            return false;
        if (shrunk)
            right_shrunk(p, shrunk);
        return true;
    }
    if (!p->left || !p->right) {
        UT_AVLNode* gone = p;
        p = p->left ? p->left : p->right;
        free(gone);
        shrunk = true;
        return true;
    }
    // Two children: take the in-order neighbour from the taller side.
    UT_AVLNode nb{};
    if (p->balance < 0) {
        UT_AVLNode* s = p->left;
        while (s->right)
            s = s->right;
        nb.key = s->key;
        p->key = s->key;
        p->data = s->data;
        avl_remove(t, p->left, nb, shrunk);
        if (shrunk)
            left_shrunk(p, shrunk);
    } else {
        UT_AVLNode* s = p->right;
        while (s->left)
            s = s->left;
        nb.key = s->key;
        p->key = s->key;
        p->data = s->data;
        avl_remove(t, p->right, nb, shrunk);
        if (shrunk)
            right_shrunk(p, shrunk);
    }
    return true;
}

UT_AVLNode* avl_find(UT_AVLTree* t, int32_t key)
{
    UT_AVLNode probe{};
    probe.key = key;
    UT_AVLNode* p = t->root;
    while (p) {
        int32_t c = t->compare(p, &probe);
        if (c == 0)
            return p;
        p = c > 0 ? p->left : p->right;
    }
    return nullptr;
}

void avl_free(UT_AVLNode* p)
{
    while (p) {
        avl_free(p->left);
        UT_AVLNode* r = p->right;
        free(p);
        p = r;
    }
}

} // namespace

int32_t UT_AVLKeyCompare(const UT_AVLNode* a, const UT_AVLNode* b)
{
    return (a->key > b->key) - (a->key < b->key);
}

UT_AVLTree* UT_CreateAVLTree(void)
{
    auto* t = static_cast<UT_AVLTree*>(calloc(1, sizeof(UT_AVLTree)));
    if (!t)
        return nullptr;
    t->sem = UT_SemInit(1);
    if (!t->sem) {
        UT_ErrorLog(UT_MOD_UT, "UT_CreateAVLTree : SemInit failed so tree can not be created");
        free(t);
        return nullptr;
    }
    t->compare = UT_AVLKeyCompare;
    return t;
}

int UT_AddToAVLTree(UT_AVLTree* tree, int32_t key, void* data)
{
    if (!tree)
        return -1;
    lock(tree->sem);
    int rc = -1;
    if (avl_find(tree, key)) {
        UT_TRACE(UT_MOD_UT, 4, "The key =% d is already present in the AVL Tree\n", key);
    } else {
        UT_AVLNode probe{};
        probe.key = key;
        probe.data = data;
        bool grew = false;
        if (avl_insert(tree, tree->root, probe, grew))
            rc = 0;
    }
    unlock(tree->sem);
    return rc;
}

int UT_RemFromAVLTree(UT_AVLTree* tree, int32_t key)
{
    if (!tree) {
        ut_warn("Tree Pointer passed is invalid\n");
        return 3;
    }
    lock(tree->sem);
    UT_AVLNode probe{};
    probe.key = key;
    bool shrunk = false;
    bool found = avl_remove(tree, tree->root, probe, shrunk);
    unlock(tree->sem);
    if (!found) {
        UT_TRACE(UT_MOD_UT, 4, "The key =% d is not present in the AVL Tree.\n", key);
        return 3;
    }
    return 0;
}

void* UT_SearchAVLTree(UT_AVLTree* tree, int32_t key)
{
    if (!tree) {
        ut_warn("Tree Pointer passed is invalid\n");
        return nullptr;
    }
    lock(tree->sem);
    UT_AVLNode* n = avl_find(tree, key);
    void* data = n ? n->data : nullptr;
    unlock(tree->sem);
    return data;
}

void UT_DeleteAVLTree(UT_AVLTree* tree)
{
    if (!tree) {
        ut_warn("The pointer of AVL tree passed to free memoryis NULL");
        return;
    }
    lock(tree->sem);
    avl_free(tree->root);
    tree->root = nullptr;
    unlock(tree->sem);
    UT_SemDestroy(tree->sem);
    free(tree);
}

// ---- linked list ----

UT_List* UT_CreateList(void)
{
    auto* l = static_cast<UT_List*>(calloc(1, sizeof(UT_List)));
    if (!l) {
        ut_warn("Memory couldn't be alloted to linked list");
        return nullptr;
    }
    l->sem = UT_SemInit(1);
    if (!l->sem) {
        UT_ErrorLog(UT_MOD_UT, "UT_CreateList : SemInit failed so List can not be created");
        free(l);
        return nullptr;
    }
    return l;
}

void UT_AddToFront(UT_List* list, void* node)
{
    if (!node) {
        ut_warn("Node passed to UT_AddToFront is NULL");
        return;
    }
    if (!list)
        return;
    auto* n = static_cast<UT_ListNode*>(node);
    lock(list->sem);
    n->next = list->head;
    list->head = n;
    if (!list->tail)
        list->tail = n;
    unlock(list->sem);
}

void UT_AddToTail(UT_List* list, void* node)
{
    if (!list) {
        UT_ErrorLog(UT_MOD_UT, "UT_AddToTail: Adding to null list\n");
        return;
    }
    if (!node) {
        ut_warn("Node passed to UT_AddToTail is NULL");
        return;
    }
    auto* n = static_cast<UT_ListNode*>(node);
    lock(list->sem);
    n->next = nullptr;
    if (list->tail)
        list->tail->next = n;
    else
        list->head = n;
    list->tail = n;
    unlock(list->sem);
}

void UT_RemoveNode(UT_List* list, void* node)
{
    if (!node) {
        ut_warn("Node passed to UT_RemoveNode was NULL");
        return;
    }
    if (!list)
        return;
    lock(list->sem);
    if (!list->head) {
        unlock(list->sem);
        ut_warn("Linked list is EMPTY");
        return;
    }
    UT_ListNode* prev = nullptr;
    for (UT_ListNode* p = list->head; p; prev = p, p = p->next) {
        if (p != node)
            continue;
        if (prev)
            prev->next = p->next;
        else
            list->head = p->next;
        if (list->tail == p)
            list->tail = prev;
        p->next = nullptr;
        break;
    }
    unlock(list->sem);
}

void* UT_GetFront(UT_List* list)
{
    if (!list) {
        ut_warn("Pointer to linked list is NULL");
        return nullptr;
    }
    lock(list->sem);
    UT_ListNode* h = list->head;
    unlock(list->sem);
    if (!h)
        ut_warn("Uninitialized link list");
    return h;
}

int UT_IsListEmpty(UT_List* list)
{
    if (!list)
        return 1;
    lock(list->sem);
    int empty = list->head == nullptr;
    unlock(list->sem);
    return empty;
}

void UT_DeleteList(UT_List* list)
{
    if (!list)
        return;
    UT_SemDestroy(list->sem);
    free(list);
}

// ---- sorted array ----

UT_SortedArray* UT_CreateSortedArray(uint32_t capacity)
{
    auto* a = static_cast<UT_SortedArray*>(calloc(1, sizeof(UT_SortedArray)));
    if (!a)
        return nullptr;
    a->elements = static_cast<UT_Element*>(calloc(capacity ? capacity : 1, sizeof(UT_Element)));
    if (!a->elements) {
        free(a);
        return nullptr;
    }
    for (uint32_t i = 0; i < capacity; ++i)
        a->elements[i].key = UT_FREE_KEY;
    a->capacity = capacity;
    a->sem = UT_SemInit(1);
    if (!a->sem) {
        UT_ErrorLog(UT_MOD_UT, "UT_CreateSortedArray : SemInit failed so array can not be created");
        free(a->elements);
        free(a);
        return nullptr;
    }
    return a;
}

void UT_SortArray(UT_SortedArray* array)
{
    if (!array)
        return;
    UT_Element* e = array->elements;
    for (uint32_t n = array->count; n > 1; --n) {
        bool swapped = false;
        for (uint32_t i = 0; i + 1 < n; ++i) {
            if (e[i].key > e[i + 1].key) {
                UT_Element tmp = e[i];
                e[i] = e[i + 1];
                e[i + 1] = tmp;
                swapped = true;
            }
        }
        if (!swapped)
            break;
    }
}

int UT_AddElement(UT_SortedArray* array, const UT_Element* element)
{
    if (!array || !element) {
        ut_warn("Array passed for adding an element was NULL");
        return -1;
    }
    if (element->key >= UT_FREE_KEY)
        return -1;
    lock(array->sem);
    if (array->count >= array->capacity) {
        unlock(array->sem);
        ut_warn("Array passed is already full");
        return -1;
    }
    array->elements[array->count++] = *element;
    UT_SortArray(array);
    unlock(array->sem);
    return 0;
}

int UT_RemElement(UT_SortedArray* array, const UT_Element* element)
{
    if (!array || !element)
        return -1;
    lock(array->sem);
    int rc = -1;
    for (uint32_t i = 0; i < array->count; ++i) {
        if (array->elements[i].key == element->key) {
            array->elements[i].key = UT_FREE_KEY;
            UT_SortArray(array);
            array->elements[--array->count].value = 0;
            rc = 0;
            break;
        }
    }
    unlock(array->sem);
    if (rc)
        UT_ErrorLog(UT_MOD_UT, "UT_RemElement: Element not found\n");
    return rc;
}

UT_Element* UT_SearchElement(uint32_t key, UT_SortedArray* array)
{
    UT_TRACE(UT_MOD_UT, 1, "UT_SearchElement Entry\n");
    if (!array)
        return nullptr;
    lock(array->sem);
    UT_Element* found = nullptr;
    if (array->count == 0) {
        unlock(array->sem);
        UT_TRACE(UT_MOD_UT, 1, "UT_SearchElement Exit - No Element in the List\n");
        return nullptr;
    }
    uint32_t lo = 0, hi = array->count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        uint32_t k = array->elements[mid].key;
        if (k == key) {
            found = &array->elements[mid];
            break;
        }
        if (k < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    unlock(array->sem);
    if (found)
        UT_TRACE(UT_MOD_UT, 1, "UT_SearchElement Exit - SUCCESS\n");
    else
        UT_TRACE(UT_MOD_UT, 1, "UT_SearchElement Exit - Failure\n");
    return found;
}

void UT_DeleteSortedArray(UT_SortedArray* array)
{
    if (!array)
        return;
    UT_SemDestroy(array->sem);
    free(array->elements);
    free(array);
}

// ---- byte order ----

int UT_IsLittleEndian(void)
{
    const uint16_t probe = 1;
    return *reinterpret_cast<const uint8_t*>(&probe) == 1;
}

void VENG_BigToLittleEndian(uint32_t* word)
{
    if (!word || UT_IsLittleEndian())
        return;
    UT_TRACE(UT_MOD_VENG, 1, "VENG_BigToLittleEndian: Swaping \n");
    *word = __builtin_bswap32(*word);
}
