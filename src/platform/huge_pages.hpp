#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

// Memory for large buffers that are filled at once, such as a file read whole. Faulting in
// tens of megabytes one 4 KiB page at a time costs more than filling them (many times more
// on a virtual machine), so blocks of 2 MiB and more are aligned to and advised for the
// kernel's transparent huge pages, which it maps 2 MiB at a time where it can. Any thread.
namespace velmox::platform {

// Never fail: an allocation failure throws std::bad_alloc, as operator new does.
void* allocate_huge(std::size_t bytes);
void free_huge(void* block, std::size_t bytes);

// A standard allocator on those functions. Elements that a resize adds are left
// uninitialised (default-initialised) rather than zeroed: the buffer is about to be filled.
template<typename T>
struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() = default;
    template<typename U>
    HugePageAllocator(HugePageAllocator<U> const&) noexcept
    {
    }

    T* allocate(std::size_t count) { return static_cast<T*>(allocate_huge(count * sizeof(T))); }
    void deallocate(T* block, std::size_t count) noexcept { free_huge(block, count * sizeof(T)); }

    template<typename U, typename... Arguments>
    void construct(U* place, Arguments&&... arguments)
    {
        if constexpr (sizeof...(Arguments) == 0)
            ::new (static_cast<void*>(place)) U;
        else
            ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
    }

    template<typename U>
    bool operator==(HugePageAllocator<U> const&) const noexcept { return true; }
};

using HugeByteBuffer = std::vector<std::uint8_t, HugePageAllocator<std::uint8_t>>;

// Advises the whole 2 MiB pages inside a block that nothing has touched yet for huge pages:
// for memory whose allocator is not ours, such as the pixels of an image.
void advise_huge(void* block, std::size_t bytes);

// Maps every page of a block in one call, before it is filled: touched one at a time, each
// page is a fault of its own. Only advice, which an older kernel refuses.
void prefault(void* block, std::size_t bytes);

// `count` zeroed bytes in an ordinary vector, whose block takes huge pages where it can.
inline std::vector<std::uint8_t> zeroed_huge(std::size_t count)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(count);
    advise_huge(bytes.data(), count);
    prefault(bytes.data(), count);
    bytes.resize(count);
    return bytes;
}

}
