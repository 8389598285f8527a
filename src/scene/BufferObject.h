#pragma once

// GPU buffers of a mesh. Each object owns exactly one GL buffer and releases
// it on destruction, so neither is copyable.

typedef unsigned int GLenum;
typedef unsigned int GLuint;

namespace Kavren {

// Bytes of one element: GL_SHORT 2, GL_UNSIGNED_INT 4, GL_FLOAT 4, else 0.
int sizeOfElement(GLenum type);

class BufferObject {
public:
    ~BufferObject();
    BufferObject(const BufferObject&) = delete;
    BufferObject& operator=(const BufferObject&) = delete;

    void bind() const;
    void unbind() const;

    GLuint getId() const { return id; }
    GLenum getUsage() const { return usage; }
    int getCount() const { return count; }
    GLenum getType() const { return type; }
    long byteSize() const { return static_cast<long>(count) * sizeOfElement(type); }

protected:
    // count is the number of scalar elements, not of vertices.
    BufferObject(GLenum target, int count, GLenum usage, GLenum type, const void* data);

private:
    GLenum target;
    GLuint id = 0;
    GLenum usage;
    int count;
    GLenum type;
};

class VertexBufferObject : public BufferObject {
public:
    VertexBufferObject(int count, GLenum usage, GLenum type, const void* data);
};

class IndexBufferObject : public BufferObject {
public:
    IndexBufferObject(int count, GLenum usage, GLenum type, const void* data);
};

} // namespace Kavren
