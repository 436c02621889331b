/*
 * Allocates large blocks aligned to 2 MiB and passes the kernel advice on mapping them, while
 * smaller requests go to plain malloc.
 */
#include "platform/huge_pages.hpp"

#include <cstdlib>
#include <sys/mman.h>

namespace velmox::platform {

static constexpr std::size_t huge_page_bytes = std::size_t(2) << 20;

static std::size_t rounded_up(std::size_t bytes)
{
    return (bytes + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
}

void* allocate_huge(std::size_t bytes)
{
    if (bytes < huge_page_bytes) {
        // malloc(0) may return null, which would look like a failure.
        if (void* block = std::malloc(bytes == 0 ? 1 : bytes))
            return block;
        throw std::bad_alloc();
    }
    // aligned_alloc wants a multiple of the alignment, so 3 MiB becomes 4 MiB. std::free takes
    // this block and a malloc one alike.
    void* block = std::aligned_alloc(huge_page_bytes, rounded_up(bytes));
    if (!block)
        throw std::bad_alloc();
    // Only advice: where huge pages are off or scarce, the kernel maps small pages as usual.
    (void)::madvise(block, rounded_up(bytes), MADV_HUGEPAGE);
    return block;
}

void free_huge(void* block, std::size_t)
{
    std::free(block);
}

void prefault(void* block, std::size_t bytes)
{
    constexpr std::uintptr_t page = 4096;
    auto const start = reinterpret_cast<std::uintptr_t>(block) / page * page;
    auto const end = reinterpret_cast<std::uintptr_t>(block) + bytes;
    (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

void advise_huge(void* block, std::size_t bytes)
{
    // Start rounds up and end down, to stay inside the block: 6 MiB starting at 1 MiB gives 2 to 6
    // MiB.
    auto const start = (reinterpret_cast<std::uintptr_t>(block) + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
    auto const end = (reinterpret_cast<std::uintptr_t>(block) + bytes) / huge_page_bytes * huge_page_bytes;
    if (end > start)
        (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}
