/*
 * Checks how declared program parameters are set from text. A key such as p.radius or p.samples.x
 * goes to setDeclaredValue with a value string, and the call either stores the value or returns
 * false with a message. The fixture writes shaders and a description file, loads them and looks
 * the program up anew for each test, so changes in one test do not reach the next.
 */
#include "render/ParameterValues.h"

#include "gpu/GpuProgram.h"
#include "render/DescriptionFile.h"
#include "render/RenderTestSupport.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

using namespace Kavren;

namespace {

// One program declaring a value of every kind, two of them with a range.
class ParameterValuesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        Kavren::Test::writeFile("data/p.vert", "void main() { gl_Position = gl_Vertex; }\n");
        Kavren::Test::writeFile("data/p.frag", "uniform float radius;\nuniform float bias;\nuniform int steps;\n"
                                               "uniform bool on;\nuniform sampler2D SamplesTexture;\n"
                                               "void main() { gl_FragColor = vec4(radius + bias + float(steps)"
                                               " + (on ? 1.0 : 0.0)) + texture2D(SamplesTexture, vec2(0.0)); }\n");
        Kavren::Test::writeFile("data/programs.xml", R"(<Kavren><gpuprograms>
  <gpuprogram name="p">
    <shader vertex="data/p.vert" fragment="data/p.frag"/>
    <input>
      <float name="radius" value="0.5"/>
      <float name="bias" value="0.1" min="-1" max="1"/>
      <bool name="on" value="0"/>
      <int name="steps" value="4" min="1" max="32"/>
      <samplepattern name="samples" patternsize="4" x="16" y="1" z="1" w="1"/>
    </input>
  </gpuprogram>
</gpuprograms></Kavren>)");
        // The shaders and the description have to be written first, because the loader reads them
        // by relative path.
        Kavren::Test::captureOutput([] { DescriptionFile("data/programs.xml").loadGpuPrograms(); });
        program = GpuProgramRegistry::instance().find("p");
        ASSERT_NE(program, nullptr);
    }
    void TearDown() override { Kavren::Test::resetRegistries(); }

    // An unknown name or a parameter of another type gives T(), so the tests expect only values
    // that differ from 0 and false.
    template <class T>
    T stored(const std::string& name)
    {
        const auto* parameter = dynamic_cast<const GLSLGpuProgramParameter<T>*>(program->getParameter(name));
        return parameter ? parameter->getValue() : T();
    }
    // Searches the list on every call, so it shows the counts after a change; the static fallback
    // keeps the returned reference valid when nothing matches.
    const DeclaredParameter& pattern()
    {
        for (const DeclaredParameter& p : program->declaredParameters())
            if (p.name == "samples")
                return p;
        static const DeclaredParameter none;
        return none;
    }

    Kavren::Test::ScopedWorkingDirectory dir;
    GpuProgram* program = nullptr;
};

} // namespace

TEST_F(ParameterValuesTest, ValuesWithinTheirRangeAreSetAsWritten)
{
    std::string error;
    // radius declares no range, so the default of 0 … 5000 applies and 4999.5 is just inside it.
    EXPECT_TRUE(setDeclaredValue("p.radius", "4999.5", error)) << error;
    EXPECT_FLOAT_EQ(stored<float>("radius"), 4999.5f);
    EXPECT_TRUE(setDeclaredValue("p.bias", "-0.75", error)) << error;
    EXPECT_FLOAT_EQ(stored<float>("bias"), -0.75f);
    // 32 is the declared maximum: the bounds themselves are allowed.
    EXPECT_TRUE(setDeclaredValue("p.steps", "32", error)) << error;
    EXPECT_EQ(stored<int>("steps"), 32);
    EXPECT_TRUE(setDeclaredValue("p.on", "true", error)) << error;
    EXPECT_TRUE(stored<bool>("on"));
    // Each step is checked with the other counts as they stand: x = 64 gives 64 * 1 * 1 * 1 = 64
    // samples, then y = 4 gives 256, the most allowed with pattern size 4.
    EXPECT_TRUE(setDeclaredValue("p.samples.x", "64", error)) << error;
    EXPECT_TRUE(setDeclaredValue("p.samples.y", "4", error)) << error;
    EXPECT_EQ(pattern().counts[0], 64);
    EXPECT_EQ(pattern().counts[1], 4);
    EXPECT_EQ(stored<int>("SamplesNumber"), 256);
    // A changed pattern must replace its declaration, not add a second one of the same name.
    int declarations = 0;
    for (const DeclaredParameter& p : program->declaredParameters())
        declarations += p.name == "samples" ? 1 : 0;
    EXPECT_EQ(declarations, 1);
}

TEST_F(ParameterValuesTest, ValuesThatWouldNotRenderAsWrittenAreRefused)
{
    // The error text is looked for as a substring, so a case may give only the telling part. The
    // sample limit depends on the pattern size: 16 samples fit size 4 but exceed the 11 allowed at
    // size 60.
    const struct {
        const char* key;
        const char* value;
        const char* error;
    } cases[] = {
        {"p.radius", "nan", "p.radius=nan: not a number within 0 … 5000"},
        {"p.radius", "inf", "not a number within 0 … 5000"},
        {"p.radius", "1e40", "not a number within 0 … 5000"},
        {"p.radius", "-1", "not a number within 0 … 5000"},
        {"p.radius", "0x10", "not a number within 0 … 5000"},
        {"p.radius", "", "not a number"},
        {"p.bias", "1.5", "p.bias=1.5: not a number within -1 … 1"},
        {"p.steps", "33", "p.steps=33: not a whole number within 1 … 32"},
        {"p.steps", "0", "within 1 … 32"},
        {"p.steps", "2.5", "not a whole number"},
        {"p.on", "yes", "not 0, 1, true or false"},
        {"p.samples.x", "257", "257 samples per pixel (x * y * z * w), the shaders use 1 … 256 with pattern size 4"},
        {"p.samples.x", "0", "not a whole number within 1 … 1500"},
        {"p.samples.patternsize", "5001", "not a whole number within 1 … 5000"},
        {"p.samples.patternsize", "60",
         "16 samples per pixel (x * y * z * w), the shaders use 1 … 11 with pattern size 60"},
        {"p.samples.v", "1", "p.samples.v: no such pattern value; valid names: p.radius"},
        {"p.nothing", "1", "p.nothing: no such declared parameter; valid names: p.radius p.bias p.on p.steps"},
        {"q.radius", "1", "q.radius: no such GPU program"},
    };
    // The cases share one program, so a value let through would still be there for the checks
    // after the loop.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(setDeclaredValue(c.key, c.value, error)) << c.key << "=" << c.value;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // Nothing changed.
    EXPECT_FLOAT_EQ(stored<float>("radius"), 0.5f);
    EXPECT_EQ(stored<int>("steps"), 4);
    EXPECT_EQ(pattern().counts[0], 16);
    EXPECT_EQ(pattern().patternSize, 4);
}
