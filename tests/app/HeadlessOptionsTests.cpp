/*
 * Checks how a list of arguments becomes a filled options object or a refusal with a reason,
 * without starting the renderer. The calls go through one helper that puts the program name in
 * front, so the lists in the tests hold just what a user would type after it. Several tests parse
 * into the same object again, which also checks that a parse starts from the defaults and keeps
 * nothing of the one before.
 */
#include "app/HeadlessOptions.h"
#include "support/TestFiles.h"

#include <QStringList>
#include <gtest/gtest.h>

// kavren-render's options parsed without a process.

using Kavren::HeadlessOptions;

namespace {

// The parser expects the program name as the first element, as in argv. On success the options are
// filled; on failure error holds the reason.
bool parse(const QStringList& arguments, HeadlessOptions& options, std::string& error)
{
    return Kavren::parseHeadlessOptions(QStringList{"kavren-render"} + arguments, options, error);
}

} // namespace

TEST(HeadlessOptions, EveryOptionLandsInItsField)
{
    HeadlessOptions options;
    std::string error;
    // The list is laid out two by two, but --fit takes no value, so from there on a line no longer
    // holds an option with its value: 0 belongs to --animation-frame and 2 to --camera-from-file.
    ASSERT_TRUE(parse({"--data",      "d",
                       "--scene",     "s.xml",
                       "--pipeline",  "A",
                       "--pipeline",  "B",
                       "--camera",    "c.ini",
                       "--orbit",     "8",
                       "--size",      "320x240",
                       "--frames",    "3",
                       "--set",       "p.radius=0.2",
                       "--out",       "o",
                       "--save",      "aoRaw=o/ao.pfm",
                       "--timings",   "o/t",
                       "--rays",      "64",
                       "--metrics",   "aoRaw",
                       "--look-from", "1,2.5,-3",
                       "--look-at",   "0,0,0",
                       "--fov",       "0.5",
                       "--fit",       "--animation-frame",
                       "0",           "--camera-from-file",
                       "2",           "--verbose"},
                      options, error))
        << error;
    EXPECT_EQ(options.dataFolder, "d");
    EXPECT_EQ(options.scene, "s.xml");
    EXPECT_EQ(options.pipelines, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(options.camera, "c.ini");
    EXPECT_EQ(options.orbit, 8);
    EXPECT_EQ(options.width, 320);
    EXPECT_EQ(options.height, 240);
    EXPECT_EQ(options.frames, 3);
    ASSERT_EQ(options.sets.size(), 1u);
    EXPECT_EQ(options.sets[0].first, "p.radius");
    EXPECT_EQ(options.sets[0].second, "0.2");
    EXPECT_EQ(options.outFolder, "o");
    // NAME=VALUE is split at the equals sign: aoRaw=o/ao.pfm keeps o/ao.pfm as its second half.
    ASSERT_EQ(options.saves.size(), 1u);
    EXPECT_EQ(options.saves[0].second, "o/ao.pfm");
    EXPECT_EQ(options.timings, "o/t");
    EXPECT_EQ(options.rays, 64);
    EXPECT_TRUE(options.reference); // --metrics implies it
    EXPECT_TRUE(options.lookFrom && options.lookAt);
    EXPECT_DOUBLE_EQ(options.from[1], 2.5);
    EXPECT_DOUBLE_EQ(options.from[2], -3.0);
    EXPECT_DOUBLE_EQ(options.fieldOfView, 0.5);
    EXPECT_TRUE(options.fit);
    EXPECT_EQ(options.animationFrame, 0);
    EXPECT_EQ(options.cameraFromFile, 2);
    EXPECT_TRUE(options.verbose);
    EXPECT_FALSE(options.help);

    // These parses reuse the object filled above. Had the pipelines, scene and size of the first
    // parse still counted, --info would be refused, since it renders nothing.
    ASSERT_TRUE(parse({"--info", "m.obj", "--info", "n.ply", "--data", "d"}, options, error)) << error;
    EXPECT_EQ(options.info, (std::vector<std::string>{"m.obj", "n.ply"}));
    ASSERT_TRUE(parse({"--list", "--data", "d"}, options, error)) << error;
    EXPECT_TRUE(options.list);
    // The long command line above set 0 here. Back at -1 means not given, which has to differ from
    // 0 because 0 is a valid frame and a valid camera number.
    EXPECT_EQ(options.animationFrame, -1);
    EXPECT_EQ(options.cameraFromFile, -1);
}

TEST(HeadlessOptions, RoundsWarmupThreadsAndTheReferenceErrorLandInTheirFields)
{
    HeadlessOptions options;
    std::string error;
    ASSERT_TRUE(
        parse({"--pipeline", "A", "--rounds", "5", "--warmup", "0", "--threads", "3", "--reference-error", "0.004"},
              options, error))
        << error;
    EXPECT_EQ(options.rounds, 5);
    // Warm-up may be 0, unlike rounds and threads, which count from 1.
    EXPECT_EQ(options.warmup, 0);
    EXPECT_EQ(options.threads, 3);
    EXPECT_DOUBLE_EQ(options.referenceError, 0.004);
    EXPECT_TRUE(options.reference); // --reference-error implies it
}

TEST(HeadlessOptions, BadUsageIsRefusedWithTheReason)
{
    // Each reason is looked for as a part of the message. A short one such as "bogus" pins only
    // that the culprit is named; a long one pins the wording as well.
    const struct {
        QStringList arguments;
        const char* reason;
    } cases[] = {
        {{"--bogus"}, "bogus"},
        {{"stray"}, "stray"},
        {{"--frames"}, "frames"},
        {{"--frames", "0"}, "--frames 0: not a count from 1"},
        {{"--orbit", "2x"}, "--orbit 2x: not a count from 1"},
        {{"--size", "12"}, "--size 12: not WIDTHxHEIGHT"},
        {{"--size", "20000x10"}, "--size 20000x10"},
        {{"--set", "radius"}, "--set radius: not NAME=VALUE"},
        {{"--save", "=out.png"}, "--save =out.png: not NAME=VALUE"},
        {{"--scene", "a.xml", "--mesh", "b.obj", "--pipeline", "A"}, "--scene and --mesh exclude each other"},
        {{}, "no --pipeline given"},
        {{"--scene", "a.xml"}, "no --pipeline given"},
        {{"--info", "m.obj", "--pipeline", "A"}, "--info renders nothing: --pipeline"},
        {{"--info", "m.obj", "--size", "10x10"}, "--info renders nothing: --size"},
        {{"--list", "--scene", "a.xml"}, "--list renders nothing: --scene"},
        {{"--list", "--info", "m.obj"}, "--info and --list exclude each other"},
        {{"--pipeline", "A", "--look-from", "1,2"}, "--look-from 1,2: not X,Y,Z"},
        {{"--pipeline", "A", "--look-from", "1,2,3,4"}, "--look-from 1,2,3,4"},
        {{"--pipeline", "A", "--look-from", "1,nan,3"}, "--look-from 1,nan,3"},
        {{"--pipeline", "A", "--look-at", "1,2,3"}, "--look-at needs --look-from"},
        {{"--pipeline", "A", "--look-from", "1,2,3", "--look-at", "1,2,3"}, "name one point"},
        {{"--pipeline", "A", "--fov", "0"}, "--fov 0: not an angle"},
        {{"--pipeline", "A", "--fov", "inf"}, "--fov inf"},
        {{"--pipeline", "A", "--animation-frame", "-1"}, "--animation-frame -1"},
        {{"--pipeline", "A", "--camera-from-file", "first"}, "--camera-from-file first: not a camera number"},
        {{"--list", "--camera-from-file", "0"}, "--list renders nothing: --camera-from-file"},
        {{"--pipeline", "A", "--rounds", "0"}, "--rounds 0: not a count from 1"},
        {{"--pipeline", "A", "--threads", "-2"}, "--threads -2: not a count from 1"},
        {{"--pipeline", "A", "--warmup", "x"}, "--warmup x: not a count from 0"},
        {{"--pipeline", "A", "--reference-error", "0"}, "--reference-error 0: not an error between 0 and 1"},
        {{"--pipeline", "A", "--reference-error", "much"}, "--reference-error much"},
        {{"--list", "--rounds", "3"}, "--list renders nothing: --rounds"},
    };
    for (const auto& c : cases) {
        // A fresh object and message for each case, so a reason left by the case before cannot
        // satisfy the search.
        HeadlessOptions options;
        std::string error;
        EXPECT_FALSE(parse(c.arguments, options, error)) << c.arguments.join(' ').toStdString();
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(HeadlessOptions, HelpAndDefaults)
{
    HeadlessOptions options;
    std::string error;
    ASSERT_TRUE(parse({"--pipeline", "A"}, options, error));
    EXPECT_EQ(options.width, 1024);
    EXPECT_EQ(options.height, 768);
    EXPECT_EQ(options.frames, 1);
    EXPECT_EQ(options.rounds, 1);
    EXPECT_EQ(options.warmup, 1);
    // A given --threads counts from 1, so 0 can stand for no cap.
    EXPECT_EQ(options.threads, 0);
    // --reference-error 0 is refused on the command line, so 0.0 can only mean that no target was
    // given.
    EXPECT_EQ(options.referenceError, 0.0);
    EXPECT_FALSE(options.reference);
    // Help and version are accepted without a --pipeline, although a run that would render is
    // refused without one.
    ASSERT_TRUE(parse({"-h"}, options, error));
    EXPECT_TRUE(options.help);
    ASSERT_TRUE(parse({"--version"}, options, error));
    EXPECT_TRUE(options.version);
    EXPECT_NE(Kavren::headlessUsage("kavren-render").find("--pipeline NAME"), std::string::npos);
}

// A variants file as people write one: tabs, CRLF, comments after values,
// blank lines, a line of no values; the command line's --set kept apart.
TEST(HeadlessOptions, VariantsFileLinesLandInOrder)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    // The last line has no newline at its end and must still count. The carriage returns must not
    // end up in a value: p.samples.x has to be 8 alone.
    dir.write("v.txt", "# radius sweep\r\n"
                       "r08\tp.radius=0.08 p.samples.x=8 # the small one\r\n"
                       "\n"
                       "   \t\n"
                       "defaults\n"
                       "r_16-b p.radius=0.16");
    HeadlessOptions options;
    std::string error;
    ASSERT_TRUE(parse({"--pipeline", "A", "--set", "q.on=1", "--variants", "v.txt"}, options, error)) << error;
    EXPECT_EQ(options.variantsFile, "v.txt");
    // Of the six lines one is a comment and two are blank, which leaves three variants.
    ASSERT_EQ(options.variants.size(), 3u);
    EXPECT_EQ(options.variants[0].tag, "r08");
    EXPECT_EQ(options.variants[0].sets,
              (std::vector<std::pair<std::string, std::string>>{{"p.radius", "0.08"}, {"p.samples.x", "8"}}));
    EXPECT_EQ(options.variants[1].tag, "defaults");
    EXPECT_TRUE(options.variants[1].sets.empty());
    EXPECT_EQ(options.variants[2].tag, "r_16-b");
    EXPECT_EQ(options.variants[2].sets, (std::vector<std::pair<std::string, std::string>>{{"p.radius", "0.16"}}));
    EXPECT_EQ(options.sets, (std::vector<std::pair<std::string, std::string>>{{"q.on", "1"}}));

    // Without the option, no variants: one plain run.
    ASSERT_TRUE(parse({"--pipeline", "A"}, options, error)) << error;
    // The object still held three variants from the parse before.
    EXPECT_TRUE(options.variants.empty());
}
