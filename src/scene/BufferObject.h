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

    GLuint id() const { return m_id; }
    GLenum usage() const { return m_usage; }
    int count() const { return m_count; }
    GLenum type() const { return m_type; }
    long byteSize() const { return static_cast<long>(m_count) * sizeOfElement(m_type); }

protected:
    // count is the number of scalar elements, not of vertices.
    BufferObject(GLenum target, int count, GLenum usage, GLenum type, const void* data);

private:
    GLenum target;
    GLuint m_id = 0;
    GLenum m_usage;
    int m_count;
    GLenum m_type;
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
