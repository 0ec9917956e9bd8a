// UT: the DSP control library's portable layer.
//
// Three guarded containers (an AVL tree keyed by a signed integer, a singly
// linked list whose nodes the caller owns, a sorted array of key/value
// pairs), the thread, semaphore and mutex wrappers, the one-second timer
// service and the level-filtered trace log. Each container carries its own
// semaphore (count 1) that every operation takes for its whole run, so a
// container may be shared between API threads, the DSP receive thread and
// the timer thread; an operation must not be re-entered on the same
// container from inside itself.
//
// Handles (semaphores, mutexes, threads, containers) are malloc'ed blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <semaphore.h>

// ---- operating-system wrappers ----

struct UT_Sem {
    sem_t sem;          // process-private counting semaphore
};

struct UT_Mutex {
    pthread_mutex_t mutex;  // default mutex
};

struct UT_Thread {
    pthread_t thread;
};

typedef void* (*UT_ThreadEntry)(void* arg);

// Starts entry(arg) on a new thread; null when the handle or the thread
// cannot be made. The caller frees the handle with free() after the join.
UT_Thread* UT_CreateThread(UT_ThreadEntry entry, void* arg);
int UT_CancelThread(UT_Thread* handle);     // -1 for a null handle
int UT_JoinThread(UT_Thread* handle);       // -1 for a null handle

constexpr int32_t UT_WAIT_FOREVER = -2;

UT_Sem* UT_SemInit(uint32_t count);
// UT_WAIT_FOREVER waits without limit; otherwise 0 when taken, -1 when
// timeout_ms passed. A null semaphore is logged and gives -1.
int UT_SemWait(UT_Sem* sem, int32_t timeout_ms);
int UT_SemPost(UT_Sem* sem);
void UT_SemDestroy(UT_Sem* sem);            // destroys and frees

UT_Mutex* UT_MutexInit(void);
int UT_MutexLock(UT_Mutex* mutex);
int UT_MutexUnlock(UT_Mutex* mutex);
void UT_MutexDestroy(UT_Mutex* mutex);      // the caller frees the block

// Time of day (seconds and nanoseconds).
int UT_GetTime(struct timespec* ts);

// ---- AVL tree ----

struct UT_AVLNode {
    UT_AVLNode* left;
    UT_AVLNode* right;
    int8_t balance;     // height(right) - height(left): -1, 0, +1
    int32_t key;
    void* data;         // the caller's; never freed by the tree
};

// Sign of a.key - b.key, without overflow.
typedef int32_t (*UT_AVLCompare)(const UT_AVLNode* a, const UT_AVLNode* b);

struct UT_AVLTree {
    UT_AVLNode* root;
    UT_AVLCompare compare;
    UT_Sem* sem;
};

int32_t UT_AVLKeyCompare(const UT_AVLNode* a, const UT_AVLNode* b);

UT_AVLTree* UT_CreateAVLTree(void);
// 0 added; -1 null tree or key already present (the first data stays).
int UT_AddToAVLTree(UT_AVLTree* tree, int32_t key, void* data);
// Removes the key's node (not its data): 0, or 3 for an absent key or a
// null tree.
int UT_RemFromAVLTree(UT_AVLTree* tree, int32_t key);
void* UT_SearchAVLTree(UT_AVLTree* tree, int32_t key);
void UT_DeleteAVLTree(UT_AVLTree* tree);

// ---- linked list ----

// The first word of every list node; the rest of the node is the caller's.
struct UT_ListNode {
    UT_ListNode* next;
};

struct UT_List {
    UT_ListNode* head;
    UT_ListNode* tail;
    UT_Sem* sem;
};

UT_List* UT_CreateList(void);
void UT_AddToFront(UT_List* list, void* node);
void UT_AddToTail(UT_List* list, void* node);
void UT_RemoveNode(UT_List* list, void* node);   // no effect when absent
void* UT_GetFront(UT_List* list);
int UT_IsListEmpty(UT_List* list);               // 1 for empty or null
void UT_DeleteList(UT_List* list);               // the nodes stay the caller's

// ---- sorted array ----

constexpr uint32_t UT_FREE_KEY = 0xFFFFFFFEu;    // key of a free element

struct UT_Element {
    uint32_t key;
    uintptr_t value;    // pointer-sized: tables keep record pointers here
};

struct UT_SortedArray {
    UT_Element* elements;
    uint32_t capacity;
    uint32_t count;     // elements 0..count-1 in ascending key order
    UT_Sem* sem;
};

UT_SortedArray* UT_CreateSortedArray(uint32_t capacity);
// 0, or -1 for a null array or element, a full array or a key at or
// above UT_FREE_KEY.
int UT_AddElement(UT_SortedArray* array, const UT_Element* element);
int UT_RemElement(UT_SortedArray* array, const UT_Element* element);
// Pointer into the array (valid until the next change) or null.
UT_Element* UT_SearchElement(uint32_t key, UT_SortedArray* array);
void UT_DeleteSortedArray(UT_SortedArray* array);
void UT_SortArray(UT_SortedArray* array);

// ---- byte order ----

int UT_IsLittleEndian(void);
void VENG_BigToLittleEndian(uint32_t* word);

// ---- trace log ----

enum UT_Module : uint8_t {
    UT_MOD_API = 0,
    UT_MOD_VENG = 1,
    UT_MOD_DTL = 2,
    UT_MOD_UT = 3,
    UT_MOD_USR = 4,
    UT_MOD_APP = 5,
};
constexpr int UT_MOD_COUNT = 6;

// Thresholds per module (initially 6): a text of level L of module m is
// printed when g_VoceDbgLevel[m] <= L. Read without a lock at every trace
// site, written only by UT_SetDebugLevel.
extern std::atomic<uint8_t> g_VoceDbgLevel[UT_MOD_COUNT];

// Longest text that UT_Log and UT_ErrorLog print; longer ones are dropped.
constexpr int UT_LOG_MAX = 150;

// Prints the formatted text through the console (no threshold test).
void UT_Log(uint8_t module, uint8_t level, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Prints the formatted text on the standard output, unfiltered.
void UT_ErrorLog(uint8_t module, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
void UT_SetDebugLevel(uint8_t preset, uint8_t value);

// The caller-side threshold test every trace site makes.
#define UT_TRACE(mod, lvl, ...)                                   \
    do {                                                          \
        if (g_VoceDbgLevel[(mod)] <= (lvl))                       \
            UT_Log((mod), (lvl), __VA_ARGS__);                    \
    } while (0)

// ---- timer service ----

typedef void (*UT_TimerCb)(void* arg);

// A timer; made by Timer_create, owned by the caller, freed by Timer_delete.
struct Timer {
    uint32_t expiry;    // seconds since the service started; guarded by the service's mutex
    UT_TimerCb callback;
    void* arg;
};

int UT_Init(void);      // timer service and debug-level semaphore; 0 or -1
int UT_Close(void);
int UT_TimerInit(void);

Timer* Timer_create(void);
// Arms t to call callback(arg) on the first one-second tick at least
// `seconds` from now; re-arming an armed timer moves its one entry.
// 0, or -1 (null timer or arg, service not running, no memory).
int UT_StartTimer(Timer* t, uint32_t seconds, UT_TimerCb callback, void* arg);
void UT_StopTimer(Timer* t);    // removes every entry of t
void Timer_delete(Timer* t);    // stops and frees t
