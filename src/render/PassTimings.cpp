/*
 * Gathers stage and whole-frame times over rolling windows and serves their medians. beginFrame()
 * notes the pass timer's start count and decides whether this frame issues GPU queries;
 * beginPass() and endPass() follow that decision, and endFrame() collects query results that have
 * arrived, then copies the stages timed since beginFrame(). CPU figures are therefore from the
 * frame just drawn, while GPU readings come from an earlier one. Both are matched by stage name,
 * and a change of pipeline name empties the windows.
 */
#include <GL/glew.h>

#include "render/PassTimings.h"

#include "render/PassTimer.h"
#include "platform/Clock.h"
#include "render/Pipeline.h"

#include <algorithm>
#include <cstring>

namespace Kavren {

void RollingMedian::add(double value)
{
    window.push_back(value);
    while (window.size() > capacity)
        window.pop_front();
}

double RollingMedian::median() const
{
    if (window.empty())
        return 0.0;
    std::vector<double> sorted(window.begin(), window.end());
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    // The values 1, 2, 3, 10 give (2 + 3) / 2 = 2.5; the values 1, 3, 4 give the middle one, 3.
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

// Owns the GL query objects: a free list, the queries of the frame being
// drawn and those of earlier frames whose results are not read yet.
class TimerQueries {
public:
    ~TimerQueries()
    {
        std::vector<GLuint> all = free;
        for (const auto& frame : pending)
            for (const auto& query : frame)
                all.push_back(query.second);
        for (const auto& query : current)
            all.push_back(query.second);
        if (!all.empty() && glDeleteQueries)
            glDeleteQueries(static_cast<GLsizei>(all.size()), all.data());
    }

    void begin(const std::string& stage)
    {
        // GL allows one active GL_TIME_ELAPSED query at a time, so a begin inside a running one is
        // ignored.
        if (active)
            return;
        GLuint id = 0;
        if (free.empty()) {
            glGenQueries(1, &id);
        } else {
            id = free.back();
            free.pop_back();
        }
        glBeginQuery(GL_TIME_ELAPSED, id);
        current.emplace_back(stage, id);
        active = true;
    }

    void end()
    {
        if (!active)
            return;
        glEndQuery(GL_TIME_ELAPSED);
        active = false;
    }

    // Reads every earlier measured frame whose results are all there,
    // oldest first, then keeps this frame's queries for a later frame, so
    // nothing waits; a driver that lags far behind is waited for once four
    // measured frames are pending.
    template <class Sink>
    void finishFrame(Sink&& sink)
    {
        end();
        while (!pending.empty()) {
            auto& frame = pending.front();
            // With three frames pending an unready one ends the loop; with four, the read below
            // blocks until the oldest is done, and three remain.
            if (!readyToRead(frame) && pending.size() < 4)
                break;
            for (const auto& query : frame) {
                GLuint64 ns = 0;
                glGetQueryObjectui64v(query.second, GL_QUERY_RESULT, &ns);
                sink(query.first, static_cast<double>(ns) / 1.0e6);
                free.push_back(query.second);
            }
            pending.pop_front();
        }
        if (!current.empty())
            pending.push_back(std::move(current));
        // A moved-from vector has no guaranteed content, so it is emptied explicitly before the
        // next frame.
        current.clear();
    }

    // Results not read yet are never wanted: their objects are used again
    // (beginning a query drops its earlier result).
    void discardPending()
    {
        // A query still running must be ended before its object can be begun again.
        end();
        for (const auto& frame : pending)
            for (const auto& query : frame)
                free.push_back(query.second);
        for (const auto& query : current)
            free.push_back(query.second);
        pending.clear();
        current.clear();
    }

    // Queries of another context are not ours to delete any more.
    void abandon()
    {
        free.clear();
        pending.clear();
        current.clear();
        active = false;
    }

private:
    static bool readyToRead(const std::vector<std::pair<std::string, GLuint>>& frame)
    {
        if (frame.empty())
            return true;
        GLint available = 0;
        // Queries of one type complete in the order they were issued, so the last one answers for
        // the whole frame.
        glGetQueryObjectiv(frame.back().second, GL_QUERY_RESULT_AVAILABLE, &available);
        return available != 0;
    }

    std::vector<GLuint> free;
    std::vector<std::pair<std::string, GLuint>> current;
    std::deque<std::vector<std::pair<std::string, GLuint>>> pending;
    bool active = false;
};

// Defined here, where TimerQueries is complete, because the unique_ptr member needs its
// destructor.
PassTimings::PassTimings() = default;
PassTimings::~PassTimings() = default;

PassTimings& PassTimings::instance()
{
    static PassTimings timings;
    return timings;
}

namespace {
double nowMs()
{
    static const double frequency = static_cast<double>(Platform::performanceFrequency());
    return static_cast<double>(Platform::performanceCounter()) * 1000.0 / frequency;
}

bool timerQueriesAvailable() { return GLEW_ARB_timer_query || GLEW_VERSION_3_3; }
} // namespace

void PassTimings::beginFrame()
{
    frameStart = nowMs();
    frameStartCount = PassTimer::instance().getStartCount();
    // With interval 16 the counter runs from 0 to 15 and wraps, so frames 0, 16 and 32 after
    // switching on are queried. The flag is set once per frame, so beginPass() and endPass()
    // agree.
    queryingFrame = queriesOn && queries && framesSinceQuery == 0;
    if (queryingFrame)
        ++framesQueried;
    if (queriesOn)
        framesSinceQuery = (framesSinceQuery + 1) % interval;
}

void PassTimings::beginPass(const std::string& stage)
{
    if (queryingFrame)
        queries->begin(stage);
}

void PassTimings::endPass(const std::string&)
{
    if (queryingFrame)
        queries->end();
}

void PassTimings::endFrame(const Pipeline* pipeline)
{
    // Taken before query results are read, so a wait there is not charged to the frame.
    const double frameEnd = nowMs();
    if (queries)
        queries->finishFrame([this](const std::string& stage, double ms) { gpu[stage].add(ms); });
    queryingFrame = false;
    if (!pipeline)
        return;
    if (pipeline->name() != shownPipeline) {
        // Another pipeline: its stages, not a mix of both.
        cpu.clear();
        gpu.clear();
        frames.clear();
        stageSums.clear();
        shownPipeline = pipeline->name();
    }
    // This frame's stages are those the pass timer started since the frame
    // began, in the order they started.
    const PassTimer& timer = PassTimer::instance();
    std::vector<std::pair<int, std::string>> started;
    // If the count was 12 at beginFrame(), stages numbered 12 and up belong to this frame; the
    // timer still holds older names with lower numbers.
    for (const auto& entry : timer.getStartOrders())
        if (entry.second >= frameStartCount)
            started.emplace_back(entry.second, entry.first);
    std::sort(started.begin(), started.end());
    lastStages.clear();
    order.clear();
    double sum = 0.0;
    for (const auto& stage : started) {
        const auto duration = timer.getDurations().find(stage.second);
        if (duration == timer.getDurations().end())
            continue;
        const double ms = duration->second;
        // emplace() leaves an existing window untouched, so the value joins the stage's history; a
        // new stage starts with an empty one.
        cpu.emplace(stage.second, RollingMedian(window)).first->second.add(ms);
        lastStages.emplace_back(stage.second, ms);
        order.push_back(stage.second);
        sum += ms;
    }
    lastFrame = frameEnd - frameStart;
    frames.add(lastFrame);
    stageSums.add(sum);
    ++frameCount;
}

void PassTimings::setGpuQueries(bool on)
{
    const bool was = queriesOn;
    queriesOn = on && timerQueriesAvailable();
    if (queriesOn && !queries)
        queries = std::make_unique<TimerQueries>();
    // Only the change from off to on restarts the count; a repeated call with true keeps the
    // cadence.
    if (queriesOn && !was) {
        // The first frame after switching on has readings to show soon.
        framesSinceQuery = 0;
        framesQueried = 0;
    }
    if (!queriesOn) {
        // The query objects are kept for the next time queries go on; without GPU windows passes()
        // reports -1.
        if (queries)
            queries->discardPending();
        gpu.clear();
    }
}

void PassTimings::setQueryInterval(int everyFrames)
{
    // At least 1, as the interval is a divisor. The position is then wrapped into the new range:
    // 10 with interval 4 becomes 2.
    interval = std::max(1, everyFrames);
    framesSinceQuery %= interval;
}

std::size_t PassTimings::gpuReadings(const std::string& stage) const
{
    const auto g = gpu.find(stage);
    return g == gpu.end() ? 0 : g->second.getValues().size();
}

bool PassTimings::gpuTimeCoversPass()
{
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (!renderer)
        return false;
    return !std::strstr(renderer, "llvmpipe") && !std::strstr(renderer, "softpipe");
}

void PassTimings::contextChanged()
{
    if (queries)
        queries->abandon();
    gpu.clear();
}

std::vector<PassTiming> PassTimings::passes() const
{
    std::vector<PassTiming> list;
    for (const std::string& stage : order) {
        PassTiming timing;
        timing.name = stage;
        const auto c = cpu.find(stage);
        timing.medianMs = c == cpu.end() ? 0.0 : c->second.median();
        if (c != cpu.end())
            timing.cpu = c->second.summary();
        const auto g = gpu.find(stage);
        if (g != gpu.end() && !g->second.getValues().empty())
            timing.gpuMs = g->second.median();
        list.push_back(timing);
    }
    return list;
}

double PassTimings::passMedian(const std::string& stage) const
{
    const auto c = cpu.find(stage);
    // -1 marks an unknown stage, as the median of an empty window would read 0.
    return c == cpu.end() ? -1.0 : c->second.median();
}

void PassTimings::clear()
{
    cpu.clear();
    gpu.clear();
    order.clear();
    frames.clear();
    stageSums.clear();
    lastStages.clear();
    frameCount = 0;
    // An empty name makes the next endFrame() see a new pipeline. Query results still pending are
    // not dropped and can fill the GPU windows again.
    shownPipeline.clear();
}

} // namespace Kavren
