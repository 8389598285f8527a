/*
 * Keeps the name of one texture and, when asked, draws it over the viewport with fixed-function
 * GL. The name is looked up in the registry at each draw, so a texture registered later shows up
 * without setting the name again.
 */
#include <GL/glew.h>

#include "render/ShownTexture.h"

#include "render/Pass.h"

#include "gpu/TextureRegistry.h"
#include "gpu/Texture.h"

namespace Kavren {

namespace {
std::string& shownName()
{
    static std::string name;
    return name;
}
} // namespace

void setShownTexture(const std::string& textureName) { shownName() = textureName; }
const std::string& shownTexture() { return shownName(); }

void drawShownTexture()
{
    if (shownName().empty())
        return;
    const Texture* texture = TextureRegistry::instance().find(shownName());
    if (!texture || texture->depth() != 1 || texture->width() <= 0)
        return;
    GLint program = 0;
    GLint active = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture->id());
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    drawFullScreenQuad();
    // The push came after unit 0 was selected, so the pop leaves unit 0 active; the caller's unit
    // and program are put back separately.
    glPopAttrib();
    glActiveTexture(static_cast<GLenum>(active));
    glUseProgram(static_cast<GLuint>(program));
}

} // namespace Kavren
