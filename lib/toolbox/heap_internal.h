// Private: objects and buffers of the toolbox on the firmware heap.
#pragma once

#include <core/memmgr.h>

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace toolbox {

// Builds the object in place on raw heap memory. Brace initialisation also serves plain structs
// without a constructor. Release the object with heap_delete(), which runs the destructor first.
template <typename T, typename... Args>
T* heap_new(Args&&... args) {
    static_assert(alignof(T) <= 8, "the firmware heap aligns to 8 bytes");
    void* memory = orvo_malloc(sizeof(T));
    return new(memory) T{std::forward<Args>(args)...};
}

template <typename T>
void heap_delete(T* object) {
    if(!object) return;
    object->~T();
    orvo_free(object);
}

// Only returns the memory and runs no destructors, which suits byte buffers.
struct HeapFree {
    void operator()(void* p) const {
        orvo_free(p);
    }
};
using HeapBuffer = std::unique_ptr<uint8_t[], HeapFree>;

inline HeapBuffer heap_buffer(size_t size) {
    return HeapBuffer(static_cast<uint8_t*>(orvo_malloc(size)));
}

} // namespace toolbox
