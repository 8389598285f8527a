/*
 * Brackets a frame between beginFrame and endFrame and decides whether results of earlier frames
 * may be reused. beginFrame compares the pipeline serial, the history textures and the camera with
 * what the last frame left behind; on a break it clears the histories and makes the previous
 * camera equal to the current one. It then writes the per-frame uniforms into the programs that
 * declare them. endFrame moves this frame's camera into the previous slots, so the calls must
 * alternate, with the drawing between them.
 */
#include "render/FrameState.h"

#include "gpu/GpuProgram.h"
#include "gpu/GpuProgramRegistry.h"
#include "gpu/Texture.h"
#include "gpu/TextureRegistry.h"
#include "platform/Clock.h"
#include "render/FrameBufferObject.h"
#include "render/Pipeline.h"
#include "scene/Scene.h"
#include "scene/SceneRegistry.h"

#include <algorithm>
#include <cmath>

namespace Kavren {

namespace {

double seconds()
{
    // Used only as a difference from startSeconds, so the counter's starting point does not
    // matter.
    return static_cast<double>(Platform::performanceCounter()) / static_cast<double>(Platform::performanceFrequency());
}

// The camera's position and view direction in world space.
Vec3f cameraPosition(const Matrix4& view)
{
    Vec3f position;
    // Inverts a rigid view matrix as minus the transposed rotation times the translation, which
    // holds only without scaling. With no rotation and a translation of (0, 0, -5) the camera sits
    // at (0, 0, 5).
    for (int j = 0; j < 3; ++j)
        position[j] = -(view[j * 4 + 0] * view[12] + view[j * 4 + 1] * view[13] + view[j * 4 + 2] * view[14]);
    return position;
}

// The camera looks along its own negative z axis, so this is the negated third row of the
// rotation.
Vec3f viewDirection(const Matrix4& view) { return Vec3f(-view[2], -view[6], -view[10]); }

// The projection followed by a shift of the picture by the jitter (in pixels
// of a target of that size).
Matrix4 jittered(const Matrix4& projection, const Vec2f& jitter, int width, int height)
{
    Matrix4 shifted = projection;
    // Clip space spans 2 units across the target, so half a pixel of 800 is 2 * 0.5 / 800 =
    // 0.00125.
    const float dx = 2.0f * jitter.x / static_cast<float>(width);
    const float dy = 2.0f * jitter.y / static_cast<float>(height);
    for (int column = 0; column < 4; ++column) {
        // Adds a multiple of the w row to the x row, so the offset grows with w and the
        // perspective divide leaves the same shift at every depth.
        shifted[column * 4 + 0] += dx * projection[column * 4 + 3];
        shifted[column * 4 + 1] += dy * projection[column * 4 + 3];
    }
    return shifted;
}

template <class T>
void setDeclared(GpuProgram& program, const std::string& name, const T& value)
{
    const GLSLGpuProgram* glsl = program.getGLSLGpuProgram();
    // A location of -1 means the program has no such active uniform, so the upload is skipped.
    if (glsl && glsl->uniformLocation(name) != -1)
        program.setParameter(name, value);
}

} // namespace

FrameState& FrameState::instance()
{
    static FrameState state;
    return state;
}

float FrameState::halton(int index, int base)
{
    float result = 0.0f;
    float fraction = 1.0f;
    // Mirrors the digits of the index around the point. Index 6 in base 2 is 110 and gives 0.011,
    // that is 0.25 + 0.125 = 0.375. An index of 0 or below gives 0.
    for (int i = std::max(0, index); i > 0; i /= base) {
        fraction /= static_cast<float>(base);
        result += fraction * static_cast<float>(i % base);
    }
    return result;
}

Vec2f FrameState::jitterOf(int frame, int sampleCount)
{
    if (sampleCount <= 0)
        return Vec2f(0.0f, 0.0f);
    // Counting starts at 1 because element 0 is 0 in both bases and would put the sample in the
    // pixel's corner. With 8 samples, frame 8 wraps to element 1, about (0, -0.167).
    const int i = frame % sampleCount + 1;
    return Vec2f(halton(i, 2) - 0.5f, halton(i, 3) - 0.5f);
}

bool FrameState::cameraJumped(const Matrix4& currentView) const
{
    const Vec3f moved = cameraPosition(currentView) - cameraPosition(lastView);
    if (std::sqrt(moved.dot(moved)) > jumpDistance)
        return true;
    Vec3f before = viewDirection(lastView);
    Vec3f now = viewDirection(currentView);
    const float lengths = std::sqrt(before.dot(before) * now.dot(now));
    if (lengths <= 0.0f)
        return false;
    // Rounding can push the cosine just past 1, where acos returns NaN and the comparison below
    // would be false.
    const float cosine = std::max(-1.0f, std::min(1.0f, before.dot(now) / lengths));
    return std::acos(cosine) * 57.29577951308232f > jumpDegrees;
}

bool FrameState::historyTexturesChanged()
{
    std::string signature;
    const TextureRegistry& textures = TextureRegistry::instance();
    for (const std::string& name : textures.histories()) {
        const Texture* current = textures.find(name);
        const Texture* previous = textures.find(name + TextureRegistry::previousSuffix);
        // An incomplete pair stays out of the signature, so gaining or losing one half also counts
        // as a change.
        if (!current || !previous)
            continue;
        // The pair swaps its storage every frame: the order does not count.
        const unsigned long long low = std::min(current->serial(), previous->serial());
        const unsigned long long high = std::max(current->serial(), previous->serial());
        signature += name + ' ' + std::to_string(low) + ' ' + std::to_string(high) + ' ' +
                     std::to_string(current->width()) + 'x' + std::to_string(current->height()) + ';';
    }
    const bool changed = signature != historySignature;
    // Stored on every call, so a change is reported for one frame only.
    historySignature = signature;
    return changed;
}

Matrix4 FrameState::beginFrame(const Pipeline* pipeline, const Matrix4& currentView, const Matrix4& projection)
{
    const double now = seconds();
    if (!started)
        startSeconds = now;
    const unsigned long long serial = pipeline ? pipeline->serial() : 0;
    const bool pipelineChanged = !started || serial != lastPipeline;
    // Evaluated on its own line because it must run every frame: inside the && chain below it
    // could be skipped, and the change would surface a frame late.
    const bool texturesChanged = historyTexturesChanged();
    const bool jumped = started && cameraJumped(currentView);
    // Only a pipeline change restarts the index; after a camera jump the jitter sequence carries
    // on.
    if (pipelineChanged)
        index = 0;
    valid = started && !pipelineChanged && !texturesChanged && !jumped && !historyInvalidated;
    historyInvalidated = false;
    started = true;
    lastPipeline = serial;

    view = currentView;
    // Built from the unjittered projection, so the matrix handed to the next frame as the previous
    // one carries no jitter.
    viewProjection = projection * currentView;
    if (!valid) {
        TextureRegistry::instance().clearHistories();
        // With the previous camera equal to the current one, reprojection in this frame finds no
        // camera motion.
        lastView = view;
        lastViewProjection = viewProjection;
    }

    const int width = FrameBufferObject::defaultWidth;
    const int height = FrameBufferObject::defaultHeight;
    currentJitter = jitterOf(index, pipeline ? pipeline->jitterSamples() : 0);
    const Matrix4 drawn = jittered(projection, currentJitter, width, height);

    static const std::string frameIndexName("In_FrameIndex");
    static const std::string previousViewProjectionName("In_PreviousViewProjectionMatrix");
    static const std::string previousViewName("In_PreviousViewMatrix");
    static const std::string jitterName("In_Jitter");
    static const std::string timeName("In_Time");
    static const std::string historyValidName("In_HistoryValid");
    static const std::string targetSizeName("In_TargetSize");
    // Subtracting in double before narrowing keeps small time steps that a large counter value
    // would lose in a float.
    const float time = static_cast<float>(now - startSeconds);
    const Vec2f targetSize(static_cast<float>(width), static_cast<float>(height));
    for (const auto& entry : GpuProgramRegistry::instance()) {
        GpuProgram* program = entry.second;
        if (!program)
            continue;
        setDeclared(*program, frameIndexName, index);
        setDeclared(*program, previousViewProjectionName, lastViewProjection);
        setDeclared(*program, previousViewName, lastView);
        setDeclared(*program, jitterName, currentJitter);
        setDeclared(*program, timeName, time);
        setDeclared(*program, historyValidName, valid);
        setDeclared(*program, targetSizeName, targetSize);
    }
    return drawn;
}

void FrameState::endFrame()
{
    TextureRegistry& textures = TextureRegistry::instance();
    textures.swapHistories();
    lastView = view;
    lastViewProjection = viewProjection;
    ++index;
    if (Scene* scene = SceneRegistry::instance().current())
        scene->keepWorldMatricesAsPrevious();
}

} // namespace Kavren
