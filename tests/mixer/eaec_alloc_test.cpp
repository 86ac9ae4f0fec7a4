// The echo-canceller kit allocates at set-up only: a frame runs in the mixing
// thread, which must not allocate. Counts the C allocator's calls around
// frames by standing in for malloc and its relatives in this program.
#include "eaec_kit.h"
#include "echo_path.h"

#include <cstddef>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define ALLOC_COUNTING 0 // the sanitizer owns the allocator
#else
#define ALLOC_COUNTING 1
#endif

#if ALLOC_COUNTING
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace
{
unsigned long allocations;
}

extern "C" void *malloc(size_t n)
{
    __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size)
{
    __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
    return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t n)
{
    __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
    return __libc_realloc(p, n);
}
extern "C" void *memalign(size_t align, size_t n)
{
    __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
    return __libc_memalign(align, n);
}
extern "C" int posix_memalign(void **p, size_t align, size_t n)
{
    __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
    *p = __libc_memalign(align, n);
    return *p ? 0 : 12;
}
extern "C" void *aligned_alloc(size_t align, size_t n)
{
    __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
    return __libc_memalign(align, n);
}
extern "C" void free(void *p)
{
    __libc_free(p);
}
#endif

namespace
{

TEST(EaecKitAllocation, FramesAllocateNothing)
{
#if !ALLOC_COUNTING
    GTEST_SKIP() << "allocator owned by the sanitizer";
#else
    EAEC_CONFIG config{48000, 1, 1, -12, -10, 20, 0};
    HANDLE_EAEC_PARAMS params = nullptr;
    HANDLE_EAEC_STATE state = nullptr;
    unsigned long before_init = allocations;
    ASSERT_EQ(eaec_init(&params, &state, &config), EAEC_STATUS_OK);
    // The counter sees the set-up's allocations, so it would see a frame's.
    EXPECT_GT(allocations, before_init);

    echo_path path(10 * 48, 0.3, 96.0);
    noise_source far(0.25);
    INT_PCM spk[480], mic[480], out[480];
    unsigned long before = allocations;
    for (int f = 0; f < 300; f++) { // 3 s, through adaptation and double talk
        for (int i = 0; i < 480; i++) {
            double x = far.next();
            spk[i] = to_pcm16(x);
            mic[i] = to_pcm16(path.step(x) + (f > 200 ? 0.1 * ((i % 40) < 20 ? 1 : -1) : 0.0));
        }
        eaec_processframe(params, state, spk, mic, out);
    }
    EXPECT_EQ(allocations, before);
    eaec_done(params, state);
#endif
}

} // namespace
