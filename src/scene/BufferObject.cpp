/*
 * Creates, fills, binds and deletes GL buffers for vertex and index data. The two derived classes
 * only choose the binding target; the base constructor does the upload, so a GL context must be
 * current when an object is made or destroyed.
 */
#include <GL/glew.h>

#include "scene/BufferObject.h"

namespace Kavren {

int sizeOfElement(GLenum type)
{
    switch (type) {
    case GL_SHORT:
        return 2;
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
        return 4;
    default:
        return 0;
    }
}

BufferObject::BufferObject(GLenum target, int count, GLenum usage, GLenum type, const void* data)
    : target(target)
    , m_usage(usage)
    , m_count(count)
    , m_type(type)
{
    glGenBuffersARB(1, &m_id);
    glBindBufferARB(target, m_id);
    // The buffer stays bound to target after construction. An element type of size 0 gives a
    // buffer of 0 bytes.
    glBufferDataARB(target, byteSize(), data, usage);
}

BufferObject::~BufferObject() { glDeleteBuffersARB(1, &m_id); }

void BufferObject::bind() const { glBindBufferARB(target, m_id); }
void BufferObject::unbind() const { glBindBufferARB(target, 0); }

VertexBufferObject::VertexBufferObject(int count, GLenum usage, GLenum type, const void* data)
    : BufferObject(GL_ARRAY_BUFFER, count, usage, type, data)
{
}

IndexBufferObject::IndexBufferObject(int count, GLenum usage, GLenum type, const void* data)
    : BufferObject(GL_ELEMENT_ARRAY_BUFFER, count, usage, type, data)
{
}

} // namespace Kavren
