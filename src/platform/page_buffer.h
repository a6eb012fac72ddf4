#pragma once

// A byte buffer that begins on a page boundary.

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace korvex {

// A byte buffer that begins on a page boundary, so that the system copies
// whole pages between it and a file. An allocation that cannot be satisfied
// goes to the program's out-of-memory handler, like any other.
class PageBuffer {
public:
    static constexpr std::size_t kPage = 4096;
    // size rounded up to whole pages.
    static constexpr std::size_t wholePages(std::size_t size) { return (size + kPage - 1) / kPage * kPage; }

    // An empty buffer allocates nothing.
    PageBuffer() = default;
    explicit PageBuffer(std::size_t size) : bytes(allocate(size)), length(size) {}

    // A buffer of size bytes where the memory is to be had, else an empty
    // one: for a device that can do without it, so the out-of-memory
    // handler is not called. Only while no other thread allocates.
    static PageBuffer ifAvailable(std::size_t size) {
        PageBuffer buffer;
        const std::new_handler handler = std::set_new_handler(nullptr);
        buffer.bytes.reset(static_cast<char*>(::operator new(rounded(size), std::align_val_t{kPage}, std::nothrow)));
        std::set_new_handler(handler);
        if (buffer.bytes != nullptr) buffer.length = size;
        return buffer;
    }

    char* data() { return bytes.get(); }
    const char* data() const { return bytes.get(); }
    std::size_t size() const { return length; }

    // Grows or shrinks the buffer, keeping the bytes that still fit. Where
    // the allocation fails, the handler runs with the old bytes still here.
    void resize(std::size_t size) {
        Bytes larger(allocate(size));
        if (length != 0) std::memcpy(larger.get(), bytes.get(), size < length ? size : length);
        bytes = std::move(larger);
        length = size;
    }

private:
    struct Release {
        void operator()(char* p) const { ::operator delete(p, std::align_val_t{kPage}); }
    };
    using Bytes = std::unique_ptr<char, Release>;

    // At least one page, in whole pages.
    static std::size_t rounded(std::size_t size) {
        return size == 0 ? kPage : wholePages(size);
    }
    static char* allocate(std::size_t size) { return static_cast<char*>(::operator new(rounded(size), std::align_val_t{kPage})); }

    Bytes bytes;
    std::size_t length = 0;
};

}  // namespace korvex
