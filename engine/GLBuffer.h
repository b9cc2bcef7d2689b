#pragma once

#include <cstddef>

// One OpenGL array buffer. It can be constructed before any context exists;
// Upload creates the GL object on the thread whose context is current, and
// Release (or the destructor) deletes it there. Move-only: exactly one owner
// deletes a buffer name.
class CGLBuffer {
public:
    CGLBuffer() = default;
    ~CGLBuffer();
    CGLBuffer(const CGLBuffer&) = delete;
    CGLBuffer& operator=(const CGLBuffer&) = delete;
    CGLBuffer(CGLBuffer&& other) noexcept;
    CGLBuffer& operator=(CGLBuffer&& other) noexcept;

    // Creates the buffer (once) and copies `bytes` bytes into it, static draw.
    void Upload(const void* data, std::size_t bytes);
    // Deletes the GL object; the name becomes 0.
    void Release();
    unsigned int Name() const { return m_name; }

    // Feeds the attribute at `location` from this buffer: `components` floats
    // per vertex, `stride` bytes apart, not normalised, offset 0; enables it.
    // A location of -1 (the program lacks the attribute) is skipped.
    void BindAttribute(int location, int components, int stride) const;

private:
    unsigned int m_name = 0;
};

// Turns off every generic vertex attribute array, so an array left enabled
// by an earlier pass cannot be read beyond its buffer by the next draw.
void DisableVertexAttributeArrays();
