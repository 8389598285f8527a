/*
 * Runs the headless renderer as a child process and judges it from outside: by exit status,
 * standard output, standard error and the files it writes. Each test gets its own folder with a
 * copy of the bundled data, and the child runs inside it, so relative paths in the options point
 * there. A test builds an argument list, runs it, then reads back PNG, PFM, JSON or CSV with the
 * helpers. The renderer does not create output folders, so a test makes them before the run.
 * Status 0 means everything was done, 1 that something asked for failed, and 2 that the request
 * was refused.
 */
#include <GL/glew.h>

#include "app/KavrenMainWindow.h"
#include "app/Registries.h"
#include "panels/QGLCameraWidget.h"
#include "platform/GLContext.h"
#include "render/Pipeline.h"
#include "render/RenderTestSupport.h"
#include "scene/Scene.h"
#include "support/GLTestContext.h"
#include "support/ImageCompare.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"
#include "support/TestWindow.h"

#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

// kavren-render as a user runs it: without a display, on the bundled data.

namespace {

// What one run left behind. A status of -1 marks a crash, so it cannot be mistaken for the
// renderer's own 0, 1 or 2.
struct Rendered {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the renderer once and blocks until it ends, for two minutes at most. The folder becomes the
// child's working directory, so data/scenes/courtyard.xml or out/t.json in the arguments are found
// there. The changed environment is a copy: the test's own process keeps its display settings.
Rendered renderHeadless(const QStringList& arguments, const QString& folder)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No X server is needed: prove it.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    // Under the sanitizers: the surfaceless EGL driver leaks a few bytes at
    // the first draw, in frames LeakSanitizer cannot unwind; the address
    // checks stay on.
    if (environment.contains("ASAN_OPTIONS"))
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(KAVREN_RENDER_EXECUTABLE, arguments);
    process.waitForFinished(120000);
    return Rendered{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                    process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

// Gives each test a private copy of the data folder. Tests add pipelines, meshes and camera files
// to it and write their output beside it, so nothing reaches the source tree or another test.
class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kavren::Test::copyFolder(KAVREN_SOURCE_DIR "/data", dir.path() + "/data");
        folder = QString::fromStdString(dir.path());
    }
    Kavren::Test::ScopedWorkingDirectory dir;
    QString folder;
};

// A parse error is recorded but does not end the test. The object returned is then empty, and
// lookups in it give 0, false or an empty string, so the checks that follow tend to fail as well;
// the first failure is the one to read.
QJsonObject readJson(const QString& path)
{
    QJsonParseError parsed;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(Kavren::Test::readFile(path.toStdString())), &parsed);
    EXPECT_EQ(parsed.error, QJsonParseError::NoError) << path.toStdString();
    return document.object();
}

// Defined further down, in a later block of the same unnamed namespace. Both blocks belong to one
// namespace within a source file, so this declares that very function.
std::vector<QStringList> csvRows(const QString& path);

// Walks from refused usage through failed requests to one complete job, its repetition and a
// changed job. The later steps build on the earlier ones: they reuse the job list, overwrite its
// files in out and compare against bytes kept from the first run.
TEST_F(HeadlessTest, OptionsStatusesAndFiles)
{
    const Rendered help = renderHeadless({"--help"}, folder);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--pipeline NAME"), std::string::npos);

    for (const QStringList& bad : {QStringList{"--bogus"}, QStringList{"--size", "12"}, QStringList{"--frames"},
                                   QStringList{"--scene", "a.xml", "--mesh", "b.obj"}}) {
        const Rendered run = renderHeadless(bad, folder);
        EXPECT_EQ(run.status, 2) << bad.join(' ').toStdString();
        EXPECT_NE(run.err.find("Usage:"), std::string::npos);
    }

    // Unknown names of --set are refused with the valid ones.
    const Rendered unknownSet =
        renderHeadless({"--pipeline", "Debug: normals", "--set", "ssaoHemisphere.nothing=1"}, folder);
    EXPECT_EQ(unknownSet.status, 2);
    EXPECT_NE(unknownSet.err.find("ssaoHemisphere.radius"), std::string::npos) << unknownSet.err;

    // Anything asked for that fails: status 1, named on standard error.
    const Rendered unknownPipeline = renderHeadless({"--pipeline", "no such pipeline"}, folder);
    EXPECT_EQ(unknownPipeline.status, 1);
    EXPECT_NE(unknownPipeline.err.find("unknown pipeline \"no such pipeline\""), std::string::npos);
    const Rendered missingScene =
        renderHeadless({"--scene", "data/scenes/none.xml", "--pipeline", "Debug: normals"}, folder);
    EXPECT_EQ(missingScene.status, 1);
    EXPECT_NE(missingScene.err.find("data/scenes/none.xml"), std::string::npos);

    // Images, saved textures and timings; the same inputs give the same bytes.
    QDir().mkpath(folder + "/out");
    // The --set value has to stay last in this list, because the wider job at the end of the test
    // replaces the last element to change the radius.
    const QStringList job = {"--scene",    "data/scenes/courtyard.xml",
                             "--camera",   "data/camera.ini",
                             "--pipeline", "AO only: hemisphere SSAO",
                             "--size",     "320x240",
                             "--frames",   "2",
                             "--out",      "out",
                             "--save",     "aoRaw=out/ao.pfm",
                             "--save",     "gbufferNormal=out/normal.exr",
                             "--timings",  "out/timings.json",
                             "--set",      "ssaoHemisphere.radius=0.2"};
    const Rendered first = renderHeadless(job, folder);
    ASSERT_EQ(first.status, 0) << first.err;
    // The file name comes from the pipeline's name: lower case, with each run of other characters
    // turned into one hyphen. "AO only: hemisphere SSAO" becomes ao-only-hemisphere-ssao, the
    // colon and the space together giving a single hyphen.
    const QString image = folder + "/out/ao-only-hemisphere-ssao.png";
    const QImage picture(image);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(320, 240));
    EXPECT_TRUE(QFile::exists(folder + "/out/ao.pfm"));
    EXPECT_TRUE(QFile::exists(folder + "/out/normal.exr"));
    const QJsonObject timings = readJson(folder + "/out/timings.json");
    // The value is recorded as the text given on the command line, hence a string and not a
    // number.
    EXPECT_EQ(timings["options"].toObject()["set"].toObject()["ssaoHemisphere.radius"].toString(), "0.2");
    const QJsonArray pipelines = timings["pipelines"].toArray();
    ASSERT_EQ(pipelines.size(), 1);
    EXPECT_EQ(pipelines.at(0).toObject()["name"].toString(), "AO only: hemisphere SSAO");
    QStringList passes;
    for (const QJsonValue& pass : pipelines.at(0).toObject()["passes"].toArray())
        passes << pass.toObject()["name"].toString();
    // Only the presence of the pass is checked, here and in the CSV, so the report may list
    // further rows without breaking the test.
    EXPECT_TRUE(passes.contains("ssaoHemisphere")) << passes.join(", ").toStdString();
    const std::vector<QStringList> csv = csvRows(folder + "/out/timings.csv");
    ASSERT_GT(csv.size(), 1u);
    EXPECT_EQ(csv[0], QString("pipeline,pass,median_ms,min_ms,max_ms,mad_ms,ci95_low_ms,ci95_high_ms").split(','));
    QStringList csvPasses;
    for (std::size_t row = 1; row < csv.size(); ++row) {
        EXPECT_EQ(csv[row].size(), csv[0].size());
        EXPECT_EQ(csv[row][0], "AO only: hemisphere SSAO");
        csvPasses << csv[row][1];
    }
    EXPECT_TRUE(csvPasses.contains("ssaoHemisphere")) << csvPasses.join(", ").toStdString();
    // Both files are read into memory first, since the second run writes to the same paths.
    const std::string bytes = Kavren::Test::readFile(image.toStdString());
    const std::string pfm = Kavren::Test::readFile((folder + "/out/ao.pfm").toStdString());
    ASSERT_EQ(renderHeadless(job, folder).status, 0);
    EXPECT_EQ(Kavren::Test::readFile(image.toStdString()), bytes);
    EXPECT_EQ(Kavren::Test::readFile((folder + "/out/ao.pfm").toStdString()), pfm);

    // What a mesh file holds, without rendering; a file without geometry fails.
    const Rendered info = renderHeadless({"--info", "data/meshes/courtyard.obj"}, folder);
    // --info prints a JSON array on standard output with one entry per file asked for, so the
    // single file here is element 0.
    EXPECT_EQ(info.status, 0) << info.err;
    QJsonParseError parsed;
    const QJsonDocument infoJson = QJsonDocument::fromJson(QByteArray::fromStdString(info.out), &parsed);
    ASSERT_EQ(parsed.error, QJsonParseError::NoError) << info.out;
    const QJsonObject courtyard = infoJson.array().at(0).toObject();
    EXPECT_EQ(courtyard["triangles"].toInt(), 2340);
    const QJsonArray low = courtyard["file_bounding_box"].toObject()["min"].toArray();
    EXPECT_NEAR(low.at(0).toDouble(), -3.0, 1e-5);
    EXPECT_NEAR(low.at(1).toDouble(), -0.2, 1e-5);
    EXPECT_NEAR(low.at(2).toDouble(), -3.0, 1e-5);
    EXPECT_EQ(courtyard["textures"].toArray(), QJsonArray({"courtyard_tiles.png"}));
    // Sub-meshes by the MTL file's material names, with their triangles.
    std::map<QString, int> subMeshes;
    for (const QJsonValue& sub : courtyard["sub_meshes"].toArray())
        subMeshes[sub.toObject()["name"].toString()] = sub.toObject()["triangles"].toInt();
    // The parts add up to the whole: 768 + 36 + 384 + 960 + 156 + 12 + 24 = 2340, the triangle
    // count checked above. A change to the mesh has to keep both in step.
    const std::map<QString, int> expectedSubMeshes{{"blue", 768},  {"crate", 36}, {"marble", 384}, {"red", 960},
                                                   {"stone", 156}, {"tiles", 12}, {"wall", 24}};
    EXPECT_EQ(subMeshes, expectedSubMeshes);
    EXPECT_EQ(renderHeadless({"--info", "data/meshes/none.obj"}, folder).status, 1);

    // A radius of its own changes the occlusion.
    QStringList wider = job;
    wider.last() = "ssaoHemisphere.radius=0.5";
    ASSERT_EQ(renderHeadless(wider, folder).status, 0);
    // pfm still holds the bytes for radius 0.2, while the file now comes from radius 0.5.
    EXPECT_NE(Kavren::Test::readFile((folder + "/out/ao.pfm").toStdString()), pfm);
}

// Costs with their uncertainty: every frame's time, medians with their
// intervals, rounds in rotating order, the paired ratio per round, and the
// machine with the thread cap the driver really got.
TEST_F(HeadlessTest, RoundsThreadsAndTheMachineAreInTheTimings)
{
    QDir().mkpath(folder + "/out");
    const QStringList names = {"Debug: normals", "Debug: albedo", "Debug: depth"};
    QStringList job = {"--scene",   "data/scenes/courtyard.xml",
                       "--size",    "160x120",
                       "--frames",  "2",
                       "--rounds",  "4",
                       "--warmup",  "1",
                       "--threads", "3",
                       "--timings", "out/t.json"};
    for (const QString& name : names)
        job << "--pipeline" << name;
    const Rendered run = renderHeadless(job, folder);
    ASSERT_EQ(run.status, 0) << run.err;
    const QJsonObject report = readJson(folder + "/out/t.json");

    const QJsonObject machine = report["machine"].toObject();
    EXPECT_EQ(machine["threads"].toInt(), 3);
    EXPECT_TRUE(machine["threads_capped"].toBool());
    EXPECT_EQ(machine["driver_threads"].toInt(), 3); // llvmpipe's rasteriser threads, counted
    EXPECT_GE(machine["cores"].toInt(), 1);
    // The version is written out here, so raising the program's version means changing this line
    // too.
    EXPECT_EQ(machine["version"].toString(), "1.1.0");
    EXPECT_TRUE(machine["driver"].toObject()["renderer"].toString().startsWith("llvmpipe"));
    EXPECT_EQ(machine["load_average_start"].toArray().size(), 3);
    EXPECT_EQ(machine["load_average_end"].toArray().size(), 3);
    EXPECT_TRUE(QDateTime::fromString(machine["date"].toString(), Qt::ISODate).isValid());

    // Round r runs the pipelines rotated by r.
    const QJsonArray rounds = report["rounds"].toArray();
    ASSERT_EQ(rounds.size(), 4);
    // Round 0 runs normals, albedo, depth; round 1 starts with albedo and ends with normals. With
    // three pipelines and four rounds, round 3 is back at the order of round 0, so the wrap-around
    // is covered as well.
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(rounds[r].toArray()[i].toString(), names[(i + r) % 3]) << "round " << r;

    const QJsonArray pipelines = report["pipelines"].toArray();
    ASSERT_EQ(pipelines.size(), 3);
    // Indexed by pipeline, then by round. It is filled from the report and used below to recompute
    // the ratios.
    std::vector<std::vector<double>> roundMedians;
    for (const QJsonValue& p : pipelines) {
        const QJsonObject frame = p.toObject()["frame"].toObject();
        // Four rounds of two measured frames make 8 times per pipeline. The frames of --warmup are
        // not among them.
        EXPECT_EQ(frame["frames_ms"].toArray().size(), 8);
        EXPECT_EQ(frame["count"].toInt(), 8);
        EXPECT_LE(frame["ci95_low_ms"].toDouble(), frame["median_ms"].toDouble());
        EXPECT_GE(frame["ci95_high_ms"].toDouble(), frame["median_ms"].toDouble());
        // Together with the two checks above this fixes the order min, low end, median, high end,
        // max. Equality is allowed, since with only eight frames an end of the interval may be the
        // smallest or largest time itself.
        EXPECT_LE(frame["min_ms"].toDouble(), frame["ci95_low_ms"].toDouble());
        EXPECT_GE(frame["max_ms"].toDouble(), frame["ci95_high_ms"].toDouble());
        EXPECT_GE(frame["mad_ms"].toDouble(), 0.0);
        roundMedians.emplace_back();
        for (const QJsonValue& v : frame["rounds_ms"].toArray())
            roundMedians.back().push_back(v.toDouble());
        EXPECT_EQ(roundMedians.back().size(), 4u);
        for (const QJsonValue& pass : p.toObject()["passes"].toArray()) {
            EXPECT_EQ(pass.toObject()["frames_ms"].toArray().size(), 8);
            EXPECT_TRUE(pass.toObject().contains("ci95_high_ms"));
        }
    }
    // One ratio per pair, each round's frame medians divided.
    const QJsonArray ratios = report["ratios"].toArray();
    // Three pipelines form three pairs. The first pair is the first two pipelines as given on the
    // command line, a divided by b.
    ASSERT_EQ(ratios.size(), 3);
    const QJsonObject first = ratios[0].toObject();
    EXPECT_EQ(first["a"].toString(), names[0]);
    EXPECT_EQ(first["b"].toString(), names[1]);
    const QJsonArray perRound = first["rounds"].toArray();
    ASSERT_EQ(perRound.size(), 4);
    // The ratio of each round is taken from that round's own two medians, not from the medians
    // over the whole run. The comparison allows only a few units in the last place, so the report
    // has to carry the numbers at nearly full double precision.
    for (int r = 0; r < 4; ++r)
        EXPECT_DOUBLE_EQ(perRound[r].toDouble(), roundMedians[0][r] / roundMedians[1][r]);
    EXPECT_LE(first["ci95_low"].toDouble(), first["median"].toDouble());

    // Without a cap every hardware thread is recorded, and llvmpipe takes
    // them (up to its own limit).
    QStringList uncapped = job;
    // The value goes first, while the option still marks its place; the option itself is removed
    // after that.
    uncapped.removeAt(uncapped.indexOf("--threads") + 1);
    uncapped.removeAll("--threads");
    ASSERT_EQ(renderHeadless(uncapped, folder).status, 0);
    const QJsonObject free = readJson(folder + "/out/t.json")["machine"].toObject();
    EXPECT_FALSE(free["threads_capped"].toBool());
    // Without the option the recorded thread count is the number of cores.
    EXPECT_EQ(free["threads"].toInt(), free["cores"].toInt());
    // The child inherits LP_NUM_THREADS, and llvmpipe would take its thread count from it instead
    // of from the cores. The count is therefore compared only when the variable is unset or empty,
    // and only up to 16 cores.
    if (free["cores"].toInt() <= 16 && qEnvironmentVariableIsEmpty("LP_NUM_THREADS")) {
        EXPECT_EQ(free["driver_threads"].toInt(), free["cores"].toInt());
    }
}

// PFM "PF" files as kavren-render writes them: three floats per pixel.
std::vector<float> readPfm(const QString& path)
{
    // The header of a PFM file is three lines of text: the type, the size and the scale. The loop
    // moves past the third newline, and what remains is raw pixel data.
    const std::string bytes = Kavren::Test::readFile(path.toStdString());
    std::size_t at = 0;
    for (int line = 0; line < 3; ++line)
        at = bytes.find('\n', at) + 1;
    // Four bytes make one float. The bytes are copied as they stand, so the file has to be in the
    // machine's own byte order. Copying also avoids reading floats at an unaligned address, since
    // the header may have any length. Callers step by 3 to read one channel of each pixel.
    std::vector<float> values((bytes.size() - at) / 4);
    std::memcpy(values.data(), bytes.data() + at, values.size() * 4);
    return values;
}

// The reference knows its noise: an error target stops the rays once the RMS
// error is below it, referenceAOError is each pixel's binomial error, the
// metrics carry the noise floor, and the same inputs give the same image.
TEST_F(HeadlessTest, TheReferenceKnowsItsNoiseAndStopsAtItsErrorTarget)
{
    QDir().mkpath(folder + "/out");
    const QStringList job = {"--scene",
                             "data/scenes/courtyard.xml",
                             "--camera",
                             "data/camera.ini",
                             "--pipeline",
                             "AO only: hemisphere SSAO",
                             "--size",
                             "160x120",
                             "--reference-error",
                             "0.05",
                             "--metrics",
                             "aoBlurred",
                             "--save",
                             "referenceAO=out/ref.pfm",
                             "--save",
                             "referenceAOError=out/err.pfm",
                             "--save",
                             "error:aoBlurred=out/map.png",
                             "--timings",
                             "out/t.json"};
    // No --rays is given: how many rays are traced follows from the error target alone.
    const Rendered run = renderHeadless(job, folder);
    ASSERT_EQ(run.status, 0) << run.err;
    const QJsonObject pipeline = readJson(folder + "/out/t.json")["pipelines"].toArray()[0].toObject();
    const QJsonObject reference = pipeline["references"].toArray()[0].toObject();
    // The count the renderer settled on. It enters the error formula below and is asked for
    // outright in the repeated run at the end.
    const int rays = reference["rays"].toInt();
    EXPECT_LE(reference["rms_error"].toDouble(), 0.05);
    EXPECT_GE(rays, 16);
    EXPECT_LT(rays, 4096);
    EXPECT_NEAR(reference["radius"].toDouble(), 0.12, 1e-6);
    EXPECT_TRUE(reference["notes"].toArray().isEmpty());
    const std::vector<float> truth = readPfm(folder + "/out/ref.pfm");
    const std::vector<float> error = readPfm(folder + "/out/err.pfm");
    // Saved textures keep their own size of 800 x 600; --size only sets the picture, here 160 x
    // 120.
    ASSERT_EQ(truth.size(), std::size_t(800 * 600 * 3));
    ASSERT_EQ(error.size(), truth.size());
    int partial = 0;
    // All three channels are stored, but only the first is read. For a share v of rays the error
    // is sqrt(v * (1 - v) / rays): v = 0.5 with 16 rays would give sqrt(0.25 / 16) = 0.125, while
    // v = 0 or v = 1 gives 0.
    for (std::size_t i = 0; i < truth.size(); i += 3) {
        const double v = truth[i];
        ASSERT_NEAR(error[i], std::sqrt(v * (1.0 - v) / rays), 1e-6) << "pixel " << i / 3;
        partial += v > 0.0 && v < 1.0;
    }
    // Pixels that are fully open or fully closed have an error of 0, and an image made of nothing
    // else would satisfy the formula without testing it. More than 10000 of the 480000 pixels have
    // to lie strictly between.
    EXPECT_GT(partial, 10000);
    // The floor: a perfect technique's RMSE is the reference's own RMS error.
    const QJsonObject metrics = pipeline["metrics"].toArray()[0].toObject();
    EXPECT_NEAR(metrics["floor"].toObject()["rmse"].toDouble(), reference["rms_error"].toDouble(),
                0.1 * reference["rms_error"].toDouble());
    // A real technique has its own error on top of the reference's noise, so its figures have to
    // lie above the floor.
    EXPECT_GT(metrics["rmse"].toDouble(), metrics["floor"].toObject()["rmse"].toDouble());
    EXPECT_GT(metrics["flip"].toDouble(), metrics["floor"].toObject()["flip"].toDouble());
    EXPECT_FALSE(QImage(folder + "/out/map.png").isNull());

    // The same inputs, the same reference.
    const std::string bytes = Kavren::Test::readFile((folder + "/out/ref.pfm").toStdString());
    // The same job, but with the ray count fixed in advance instead of an error target. Equal
    // bytes show that stopping at the target leaves the image a plain run with that many rays
    // gives, so a report's ray count is enough to repeat its reference.
    QStringList fixed = {"--scene",
                         "data/scenes/courtyard.xml",
                         "--camera",
                         "data/camera.ini",
                         "--pipeline",
                         "AO only: hemisphere SSAO",
                         "--size",
                         "160x120",
                         "--reference",
                         "--rays",
                         QString::number(rays),
                         "--save",
                         "referenceAO=out/ref.pfm",
                         "--timings",
                         "out/t.json"};
    ASSERT_EQ(renderHeadless(fixed, folder).status, 0);
    // Compared as a truth value, because EXPECT_EQ would print both files on a mismatch: 800 * 600
    // * 3 * 4 bytes, nearly 6 MB each.
    EXPECT_TRUE(Kavren::Test::readFile((folder + "/out/ref.pfm").toStdString()) == bytes);
}

// --set of the radius a reference follows moves the reference; a radius it
// does not follow is named; pipelines of one G-buffer share one trace; a
// texture the pipeline did not write is refused.
// --still-frames N: the metric reads the N-th frame of an accumulation begun
// from cleared history, so a temporal technique's error falls with N.
TEST_F(HeadlessTest, StillFramesOfATemporalPipelineLowerItsError)
{
    QDir().mkpath(folder + "/out");
    std::map<int, double> rmse;
    for (int frames : {1, 16}) {
        // The report is read under its full name, while --timings gets it without the last five
        // characters: out/still16.json becomes out/still16, to which the renderer adds the ending.
        const QString json = QString("out/still%1.json").arg(frames);
        const Rendered run =
            renderHeadless({"--scene", "data/scenes/courtyard.xml", "--camera", "data/camera.ini", "--pipeline",
                            "AO only: GTAO, temporal", "--size", "160x120", "--rays", "64", "--metrics", "aoTemporal",
                            "--still-frames", QString::number(frames), "--timings", json.chopped(5)},
                           folder);
        ASSERT_EQ(run.status, 0) << run.err;
        const QJsonObject report = readJson(folder + "/" + json);
        EXPECT_EQ(report["options"].toObject()["still_frames"].toInt(), frames);
        rmse[frames] =
            report["pipelines"].toArray()[0].toObject()["metrics"].toArray()[0].toObject()["rmse"].toDouble();
    }
    // A figure missing from the report would read as 0, so this also shows that the metric was
    // really measured.
    EXPECT_GT(rmse[1], 0.0);
    EXPECT_LT(rmse[16], rmse[1]);
}

// Runs two techniques with one shared reference, then the same job with one radius changed, then
// three pipelines of which some cannot deliver the metric asked for. The first two runs write the
// same files, so the bytes of the first are kept in memory for the comparison.
TEST_F(HeadlessTest, TheReferenceFollowsTheTechniquesRadiusAndMetricsReadOnlyWhatWasWritten)
{
    QDir().mkpath(folder + "/out");
    QStringList job = {"--scene",
                       "data/scenes/courtyard.xml",
                       "--camera",
                       "data/camera.ini",
                       "--pipeline",
                       "AO only: hemisphere SSAO",
                       "--pipeline",
                       "AO only: sphere SSAO",
                       "--size",
                       "160x120",
                       "--reference",
                       "--rays",
                       "8",
                       "--save",
                       "referenceAO=out/ref.pfm",
                       "--timings",
                       "out/t.json"};
    ASSERT_EQ(renderHeadless(job, folder).status, 0);
    // With more than one pipeline the file of --save gets the pipeline's name before its
    // extension, so ref.pfm itself is not what to look for.
    const QString hemisphere = folder + "/out/ref-ao-only-hemisphere-ssao.pfm";
    const QString sphere = folder + "/out/ref-ao-only-sphere-ssao.pfm";
    const std::string hemisphereBytes = Kavren::Test::readFile(hemisphere.toStdString());
    const std::string sphereBytes = Kavren::Test::readFile(sphere.toStdString());
    // Two pipelines of one G-buffer pass and radius share one trace.
    QJsonArray pipelines = readJson(folder + "/out/t.json")["pipelines"].toArray();
    const QJsonObject traced = pipelines[0].toObject()["references"].toArray()[0].toObject();
    const QJsonObject reused = pipelines[1].toObject()["references"].toArray()[0].toObject();
    EXPECT_GT(traced["seconds"].toDouble(), 0.0);
    // Exactly 0 seconds marks a reference taken over from an earlier pipeline of the run; only the
    // first one spent time on tracing.
    EXPECT_EQ(reused["seconds"].toDouble(), 0.0);
    EXPECT_EQ(reused["rms_error"].toDouble(), traced["rms_error"].toDouble());
    EXPECT_TRUE(sphereBytes == hemisphereBytes);

    // The technique's radius moves its reference, and only its own.
    job << "--set"
        << "ssaoHemisphere.radius=0.24";
    ASSERT_EQ(renderHeadless(job, folder).status, 0);
    // The first pipeline's reference now uses radius 0.24 and has to differ. The second one keeps
    // 0.12, so it can no longer share the first one's trace and still has to come out with the
    // same bytes as before.
    EXPECT_FALSE(Kavren::Test::readFile(hemisphere.toStdString()) == hemisphereBytes);
    EXPECT_TRUE(Kavren::Test::readFile(sphere.toStdString()) == sphereBytes);
    pipelines = readJson(folder + "/out/t.json")["pipelines"].toArray();
    EXPECT_NEAR(pipelines[0].toObject()["references"].toArray()[0].toObject()["radius"].toDouble(), 0.24, 1e-6);
    EXPECT_NEAR(pipelines[1].toObject()["references"].toArray()[0].toObject()["radius"].toDouble(), 0.12, 1e-6);

    // A reference that follows nothing keeps its radius and says so; metrics
    // of a texture the pipeline never wrote are refused (status 1).
    Kavren::Test::writeFile((folder + "/data/unfollowed.xml").toStdString(),
                            R"(<Kavren><compositor name="unfollowed">
  <pass passtype="drawscene" name="gbuffer"/><pass passtype="drawquad" name="ssaoHemisphere"/>
  <pass passtype="drawquad" name="aoBlur"/><pass passtype="drawquad" name="aoView"/>
  <output texture="finalImage"/><reference position="gbufferPosition" normal="gbufferNormal"/>
</compositor></Kavren>)");
    // Each metric is asked of each pipeline, six combinations in all, and several of them cannot
    // be met because the pipeline writes no such texture.
    const Rendered run = renderHeadless({"--scene",    "data/scenes/courtyard.xml",
                                         "--pipeline", "unfollowed",
                                         "--pipeline", "Debug: normals",
                                         "--pipeline", "AO only: GTAO",
                                         "--size",     "160x120",
                                         "--rays",     "8",
                                         "--metrics",  "aoBlurred",
                                         "--metrics",  "aoGtao",
                                         "--set",      "ssaoHemisphere.radius=0.3",
                                         "--timings",  "out/t.json"},
                                        folder);
    // The unmet combinations decide the status, yet the rest is measured and the report is
    // written, which the checks below rely on.
    EXPECT_EQ(run.status, 1);
    // The same sentence goes to two places: on standard error with the pipeline's name in front,
    // in the report without it, as an entry of that reference's notes.
    const char* note = "ssaoHemisphere.radius = 0.3, the reference's radius 0.12";
    EXPECT_NE(run.err.find(std::string("pipeline \"unfollowed\": ") + note), std::string::npos) << run.err;
    EXPECT_EQ(readJson(folder + "/out/t.json")["pipelines"]
                  .toArray()[0]
                  .toObject()["references"]
                  .toArray()[0]
                  .toObject()["notes"]
                  .toArray()[0]
                  .toString(),
              note);
    EXPECT_NE(run.err.find("--metrics aoBlurred: no pass of pipeline \"Debug: normals\" wrote aoBlurred in the "
                           "measured frame"),
              std::string::npos)
        << run.err;
    // This pipeline has the aoBlur pass, so it must not be among those named.
    EXPECT_EQ(run.err.find("no pass of pipeline \"unfollowed\" wrote aoBlurred"), std::string::npos) << run.err;
    // A compute pass's written image counts as written.
    const QJsonArray gtaoMetrics =
        readJson(folder + "/out/t.json")["pipelines"].toArray()[2].toObject()["metrics"].toArray();
    // One entry and not two: the refused aoBlurred leaves no entry behind, so an index into this
    // array is not an index into the --metrics options.
    ASSERT_EQ(gtaoMetrics.size(), 1);
    EXPECT_EQ(gtaoMetrics[0].toObject()["texture"].toString(), "aoGtao");
}

// A closed box seen from inside, traced with a radius beyond its size: every
// ray meets a wall, so no pixel may read above 0. On its inside edges the
// interpolated G-buffer position lies a few millionths beyond the
// neighbouring wall; rays started there escaped the box.
TEST_F(HeadlessTest, AClosedBoxSeenFromInsideReadsZeroEverywhere)
{
    QDir().mkpath(folder + "/out");
    // Faces wound to face inward, so back-face culling keeps them from inside.
    Kavren::Test::writeFile((folder + "/data/meshes/inside-box.obj").toStdString(),
                            "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
                            "f 1 2 3\nf 1 3 4\nf 5 7 6\nf 5 8 7\nf 1 6 2\nf 1 5 6\n"
                            "f 4 7 8\nf 4 3 7\nf 1 8 5\nf 1 4 8\nf 2 7 3\nf 2 6 7\n");
    // The radius of 10 is far beyond the box: its sides are 2 long in the file, its diagonal about
    // 3.46. A ray from any inside point therefore reaches a wall before the radius ends.
    Kavren::Test::writeFile((folder + "/data/inside.xml").toStdString(), R"(<Kavren><compositor name="inside">
  <pass passtype="drawscene" name="gbuffer"/><pass passtype="drawquad" name="referenceView"/>
  <output texture="finalImage"/>
  <reference position="gbufferPosition" normal="gbufferNormal" radius="10" rays="16"/>
</compositor></Kavren>)");
    // Looking into a corner, so three inside edges cross the picture.
    const Rendered run =
        renderHeadless({"--mesh", "data/meshes/inside-box.obj", "--pipeline", "inside", "--look-from", "0.05,0.02,0.03",
                        "--look-at", "1,0.8,0.9", "--size", "160x120", "--reference", "--save",
                        "referenceAO=out/box.pfm", "--save", "gbufferPosition=out/position.pfm"},
                       folder);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<float> reference = readPfm(folder + "/out/box.pfm");
    ASSERT_EQ(reference.size(), std::size_t(800 * 600 * 3));
    std::size_t open = 0;
    // Counting the open pixels gives one failure with their number instead of a message for each
    // pixel.
    for (std::size_t i = 0; i < reference.size(); i += 3)
        open += reference[i] > 0.0f;
    EXPECT_EQ(open, 0u) << "pixels that see out of a closed box";
}

// The picture of every pipeline is the viewer's: the end-to-end suite keeps
// the viewer's frames of the bundled data on the courtyard, seen through the
// camera file, and compares them at half size (each pixel the mean of a 2 x 2
// block) with its tolerance; the headless pictures must pass the same check.
QImage halfSize(const QImage& image)
{
    // One known format without transparency, so that reading a pixel gives plain red, green and
    // blue. With an odd width or height the integer division below leaves out the last column or
    // row.
    const QImage source = image.convertToFormat(QImage::Format_RGB32);
    QImage half(source.width() / 2, source.height() / 2, QImage::Format_RGB32);
    for (int y = 0; y < half.height(); ++y)
        for (int x = 0; x < half.width(); ++x) {
            int sum[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const QRgb p = source.pixel(2 * x + dx, 2 * y + dy);
                    sum[0] += qRed(p);
                    sum[1] += qGreen(p);
                    sum[2] += qBlue(p);
                }
            // Adding 2 before dividing by 4 rounds to the nearest value: a sum of 10 gives 3, a
            // sum of 9 gives 2. Plain division would make the picture darker on average.
            half.setPixel(x, y, qRgb((sum[0] + 2) / 4, (sum[1] + 2) / 4, (sum[2] + 2) / 4));
        }
    return half;
}

TEST_F(HeadlessTest, EveryImageEqualsTheViewersFrame)
{
    QDir().mkpath(folder + "/out");
    // Without --size the picture has the default 1024 x 768, so it is compared at 512 x 384.
    const Rendered run = renderHeadless(
        {"--scene", "data/scenes/courtyard.xml", "--camera", "data/camera.ini", "--pipeline", "all", "--out", "out"},
        folder);
    ASSERT_EQ(run.status, 0) << run.err;
    // One image per pipeline the data folder lists, each with the viewer's
    // frame of that pipeline beside it.
    const Rendered list = renderHeadless({"--list"}, folder);
    ASSERT_EQ(list.status, 0) << list.err;
    const QJsonArray pipelines =
        QJsonDocument::fromJson(QByteArray::fromStdString(list.out)).object()["pipelines"].toArray();
    const QFileInfoList images = QDir(folder + "/out").entryInfoList({"*.png"}, QDir::Files);
    ASSERT_GT(pipelines.size(), 0) << list.out;
    // The loop below goes over the images that exist and would not notice a pipeline without one.
    // Comparing the counts closes that gap.
    EXPECT_EQ(images.size(), pipelines.size());
    const QString expected = QString(KAVREN_SOURCE_DIR) + "/tests/e2e/expected/";
    // Their pictures change from frame to frame (noise driven by the frame
    // index, jitter, history): one headless frame is the viewer's only in the
    // frame the viewer's picture was taken.
    const QStringList changingEveryFrame = {"ao-only-gtao-temporal.png", "ao-only-hemisphere-ssao-temporal.png"};
    for (const QFileInfo& image : images) {
        if (changingEveryFrame.contains(image.fileName()))
            continue;
        const QString viewerFrame = expected + image.fileName();
        // A missing viewer frame is a failure but does not stop the loop, so one run names all
        // that are missing. A pipeline added to the bundled data therefore needs its frame in the
        // expected folder, or a place in the list above.
        if (!QFile::exists(viewerFrame)) {
            ADD_FAILURE() << "no viewer frame " << viewerFrame.toStdString() << " to compare with";
            continue;
        }
        EXPECT_TRUE(Kavren::Test::imagesMatch(halfSize(QImage(image.filePath())),
                                              QImage(viewerFrame).convertToFormat(QImage::Format_RGB32), 32, 0.5,
                                              "headless-" + image.baseName().toStdString()));
    }
}

} // namespace

namespace {

// The data folder of the test with pipelines and a texture of its own:
// names that share a file name, a quote and a comma in a name, a texture
// array as a G-buffer.
void addTestPipelines(const QString& folder)
{
    // "Debug/normals" and the bundled "Debug: normals" both lead to debug-normals.png, which the
    // tests use to provoke two outputs on one file. The texture layers has four slices, so it is
    // an array and not a plain 2-D texture.
    Kavren::Test::writeFile((folder + "/data/ztest.xml").toStdString(), R"(<?xml version="1.0"?>
<Kavren>
  <textures>
    <texturearray name="layers" w="800" h="600" l="4" internalFormat="GL_RGBA32F_ARB"/>
  </textures>
  <compositor name="Debug/normals">
    <pass passtype="drawscene" name="gbuffer"/>
    <pass passtype="drawquad" name="debugNormals"/>
    <output texture="finalImage"/>
  </compositor>
  <compositor name="Array G-buffer">
    <pass passtype="drawscene" name="gbuffer"/>
    <pass passtype="drawquad" name="debugNormals"/>
    <output texture="finalImage"/>
    <reference position="layers" normal="gbufferNormal" space="view"/>
  </compositor>
  <compositor name="Crytek's &quot;SSAO&quot;, v2">
    <pass passtype="drawscene" name="gbuffer"/>
    <pass passtype="drawquad" name="ssaoHemisphere"/>
    <pass passtype="drawquad" name="aoBlur"/>
    <pass passtype="drawquad" name="aoView"/>
    <output texture="finalImage"/>
    <reference position="gbufferPosition" normal="gbufferNormal" space="view" rays="4"/>
  </compositor>
</Kavren>
)");
}

// Rows as Python's csv module reads them, fields joined by a unit separator.
std::vector<QStringList> csvRows(const QString& path)
{
    // Needs python3 on the path. Its csv module undoes the quoting independently of the code that
    // wrote the file. The fields are joined by 0x1f, which the names used here do not contain, so
    // a comma inside a name does not split it again. A file that cannot be opened makes Python
    // exit with an error, which is reported here.
    QProcess python;
    python.start("python3", {"-c",
                             "import csv,sys\n"
                             "for row in csv.reader(open(sys.argv[1], newline='')):\n"
                             "    print('\\x1f'.join(row))\n",
                             path});
    python.waitForFinished(30000);
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    std::vector<QStringList> rows;
    for (const QString& line : QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        rows.push_back(line.split(QChar(0x1f)));
    return rows;
}

// Strict JSON, as Qt reads it (no NaN, valid UTF-8).
QJsonDocument jsonFile(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parsed);
    EXPECT_EQ(parsed.error, QJsonParseError::NoError)
        << path.toStdString() << ": " << parsed.errorString().toStdString();
    return document;
}

} // namespace

// Runs a table of requests that must not succeed and checks three things for each: the status, a
// part of the message, and an empty standard output. Two accepted runs at the end show that the
// limits do not refuse too much.
TEST_F(HeadlessTest, ExitStatusesTellTheTruth)
{
    QDir().mkpath(folder + "/out");
    // The header promises three vertices but stops before end_header, so there is neither a
    // complete header nor any data.
    Kavren::Test::writeFile((folder + "/data/truncated.ply").toStdString(),
                            "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n");
    // x starts like a number but does not end like one. It has to be refused as a whole, not read
    // as 1.5.
    Kavren::Test::writeFile((folder + "/bad-camera.ini").toStdString(),
                            "[General]\nx=1.5abc\ny=0\nz=3\nw=0\ni=0\nj=0\nk=1\nfieldView=0.7\n");
    const QStringList normals = {"--pipeline", "Debug: normals", "--size", "64x48"};
    const QStringList ao = {"--scene", "data/scenes/courtyard.xml", "--pipeline", "AO only: hemisphere SSAO", "--size",
                            "64x48"};
    // Status 1 stands for files, folders and textures that turn out to be missing or unusable,
    // status 2 for a request refused as such. The sample cases tell two limits apart: x=1500 is
    // within the parameter's own range but its product exceeds the 256 the shaders use, while
    // x=1501 is already outside the range. The limit also depends on the pattern size: with 20 it
    // is 100, so 101 fails.
    const struct {
        QStringList arguments;
        int status;
        const char* message;
    } cases[] = {
        // What does not load fails, named.
        {QStringList{"--mesh", "data/meshes/benchmark"} + normals, 1, "cannot load data/meshes/benchmark"},
        {QStringList{"--mesh", "data/meshes/courtyard_tiles.png"} + normals, 1, "courtyard_tiles.png: no geometry"},
        {QStringList{"--mesh", "data/meshes/nothere.obj"} + normals, 1, "cannot load data/meshes/nothere.obj"},
        {QStringList{"--mesh", "data/truncated.ply"} + normals, 1, "cannot load data/truncated.ply"},
        {QStringList{"--mesh", "data/meshes/knot.ply", "--camera", "none.ini"} + normals, 1,
         "none.ini: no readable camera file"},
        {QStringList{"--mesh", "data/meshes/knot.ply", "--camera", "data/meshes/knot.ply"} + normals, 1,
         "knot.ply: x is missing"},
        {QStringList{"--mesh", "data/meshes/knot.ply", "--camera", "bad-camera.ini"} + normals, 1,
         "bad-camera.ini: x is not a number"},
        {QStringList{"--mesh", "data/meshes/knot.ply", "--save", "noSuchTexture=out/x.png"} + normals, 1,
         "--save noSuchTexture: no texture noSuchTexture"},
        {QStringList{"--mesh", "data/meshes/knot.ply", "--out", "no-such-folder"} + normals, 1,
         "--out no-such-folder: no such folder"},
        {QStringList{"--mesh", "data/meshes/knot.ply", "--save", "gbufferNormal=no-such-folder/n.png"} + normals, 1,
         "no-such-folder/n.png"},
        {QStringList{"--mesh", "data/meshes/knot.ply", "--timings", "no-such-folder/t"} + normals, 1,
         "cannot write no-such-folder/t.json"},
        // Values that would not render as written are refused with the range.
        {ao + QStringList{"--set", "ssaoHemisphere.radius=nan"}, 2, "radius=nan: not a number within 0 … 5000"},
        {ao + QStringList{"--set", "ssaoHemisphere.radius=inf"}, 2, "within 0 … 5000"},
        {ao + QStringList{"--set", "ssaoHemisphere.radius=1e40"}, 2, "within 0 … 5000"},
        {ao + QStringList{"--set", "ssaoHemisphere.radius=-1"}, 2, "within 0 … 5000"},
        {ao + QStringList{"--set", "ssaoHemisphere.radius=0x10"}, 2, "within 0 … 5000"},
        {ao + QStringList{"--set", "alchemyAO.sampleCount=65"}, 2, "sampleCount=65: not a whole number within 1 … 64"},
        {ao + QStringList{"--set", "alchemyAO.sampleCount=2.5"}, 2, "not a whole number"},
        {ao + QStringList{"--set", "aoBlur.bilateral=yes"}, 2, "not 0, 1, true or false"},
        {ao + QStringList{"--set", "ssaoHemisphere.hemisphereSamples.x=1500"}, 2,
         "1500 samples per pixel (x * y * z * w), the shaders use 1 … 256 with pattern size 4"},
        {ao + QStringList{"--set", "ssaoHemisphere.hemisphereSamples.x=1501"}, 2, "not a whole number within 1 … 1500"},
        {ao + QStringList{"--set", "ssaoHemisphere.hemisphereSamples.patternsize=20", "--set",
                          "ssaoHemisphere.hemisphereSamples.x=101"},
         2, "the shaders use 1 … 100 with pattern size 20"},
        // A second value of a row starts from the first.
        {ao + QStringList{"--set", "ssaoHemisphere.hemisphereSamples.x=200", "--set",
                          "ssaoHemisphere.hemisphereSamples.y=2"},
         2, "400 samples per pixel"},
        // Nothing to render, or two things at once.
        {QStringList{"--scene", "data/scenes/courtyard.xml"}, 2, "no --pipeline given"},
        {QStringList{"--info", "data/meshes/knot.ply", "--pipeline", "all"}, 2, "--info renders nothing"},
        {QStringList{"--list", "--mesh", "data/meshes/knot.ply"}, 2, "--list renders nothing"},
        // Two outputs on one file, found before anything renders.
        {ao + QStringList{"--out", "out", "--save", "aoRaw=out/ao-only-hemisphere-ssao.png"}, 2,
         "would both write out/ao-only-hemisphere-ssao.png"},
        {ao + QStringList{"--save", "aoRaw=out/a.png", "--save", "aoBlurred=out/./a.png"}, 2, "would both write"},
        {normals + QStringList{"--mesh", "data/meshes/knot.ply", "--pipeline", "Debug/normals", "--out", "out"}, 2,
         "would both write out/debug-normals.png"},
        {ao + QStringList{"--save", "aoRaw=out/ao.jpeg"}, 2, "not a .png, .pfm or .exr file"},
        {ao + QStringList{"--timings", "out/"}, 2, "--timings out/: no file name"},
    };
    // Has to come before the loop, because the case with "Debug/normals" names a pipeline defined
    // there.
    addTestPipelines(folder);
    for (const auto& c : cases) {
        const Rendered run = renderHeadless(c.arguments, folder);
        EXPECT_EQ(run.status, c.status) << c.arguments.join(' ').toStdString() << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments.join(' ').toStdString() << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.arguments.join(' ').toStdString();
    }
    // Refused before rendering: nothing was written.
    EXPECT_TRUE(QDir(folder + "/out").isEmpty());

    // What the shaders can use renders, and is what the JSON records.
    const Rendered used = renderHeadless(ao + QStringList{"--set", "ssaoHemisphere.hemisphereSamples.x=256", "--set",
                                                          "aoBlur.bilateral=false", "--set",
                                                          "ssaoHemisphere.radius=1e-1", "--timings", "out/used"},
                                         folder);
    // 256 is the largest sample count the table above allows with pattern size 4, so the limit
    // itself is shown to be included. The radius written as 1e-1 is accepted as a number, unlike
    // 0x10.
    ASSERT_EQ(used.status, 0) << used.err;
    const QJsonObject set = jsonFile(folder + "/out/used.json").object()["options"].toObject()["set"].toObject();
    EXPECT_EQ(set["ssaoHemisphere.hemisphereSamples.x"].toString(), "256");
    EXPECT_EQ(set["aoBlur.bilateral"].toString(), "false");

    const Rendered version = renderHeadless({"--version"}, folder);
    EXPECT_EQ(version.status, 0);
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // beginning of the output.
    EXPECT_EQ(version.out.rfind("kavren-render ", 0), 0u) << version.out;
}

// Covers what is written when names are awkward: a pipeline name with quotes and a comma, a folder
// with a dot, a timings name with an extension, a view without geometry and a file name that is
// not UTF-8.
TEST_F(HeadlessTest, OutputsAreRealJsonAndCsvWithTheirOwnNames)
{
    addTestPipelines(folder);
    // The dot is in the folder's name on purpose. Cutting the timings name at its first dot would
    // put the files at out.json and out.csv, outside the folder.
    QDir().mkpath(folder + "/out.d");
    // Two pipelines, one with a quote and a comma in its name; the error
    // figures of a texture both write, and of one seen nowhere (NaN: no
    // geometry pixel).
    const QStringList job = {"--scene",    "data/scenes/courtyard.xml",
                             "--camera",   "data/camera.ini",
                             "--pipeline", "Crytek's \"SSAO\", v2",
                             "--pipeline", "AO only: hemisphere SSAO",
                             "--size",     "96x72",
                             "--frames",   "2",
                             "--rays",     "4",
                             "--metrics",  "aoRaw",
                             "--save",     "aoRaw=out.d/ao.pfm",
                             "--timings",  "out.d/timings"};
    const Rendered run = renderHeadless(job, folder);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // --timings BASE: BASE.json and BASE.csv beside it, whatever the dots.
    EXPECT_FALSE(QFile::exists(folder + "/out.csv"));
    // The apostrophe in the name becomes a hyphen like any other such character, and the quotes,
    // comma and space in a row give just one: crytek-s-ssao-v2. The name goes between ao and the
    // extension, so no plain ao.pfm is written.
    EXPECT_TRUE(QFile::exists(folder + "/out.d/ao-crytek-s-ssao-v2.pfm"));
    EXPECT_TRUE(QFile::exists(folder + "/out.d/ao-ao-only-hemisphere-ssao.pfm"));
    EXPECT_FALSE(QFile::exists(folder + "/out.d/ao.pfm"));

    const QJsonObject report = jsonFile(folder + "/out.d/timings.json").object();
    const QJsonArray pipelines = report["pipelines"].toArray();
    ASSERT_EQ(pipelines.size(), 2);
    EXPECT_EQ(pipelines[0].toObject()["name"].toString(), "Crytek's \"SSAO\", v2");
    const QJsonObject metric = pipelines[0].toObject()["metrics"].toArray()[0].toObject();
    EXPECT_EQ(metric["texture"].toString(), "aoRaw");
    EXPECT_GT(metric["pixels"].toDouble(), 0.0);
    EXPECT_TRUE(metric["rmse"].isDouble());
    EXPECT_GT(pipelines[0].toObject()["reference_seconds"].toDouble(), 0.0);

    const std::vector<QStringList> rows = csvRows(folder + "/out.d/timings.csv");
    // The header and at least one pass for each of the two pipelines.
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], (QStringList{"pipeline", "pass", "median_ms", "min_ms", "max_ms", "mad_ms", "ci95_low_ms",
                                    "ci95_high_ms"}));
    EXPECT_EQ(rows[1][0], "Crytek's \"SSAO\", v2");
    // If the comma in the first pipeline's name were not quoted, its rows would have nine fields
    // instead of eight.
    for (const QStringList& row : rows)
        EXPECT_EQ(row.size(), 8) << row.join(',').toStdString();
    const std::vector<QStringList> errors = csvRows(folder + "/out.d/timings-metrics.csv");
    // Exactly the header and one row per pipeline, since a single texture is measured.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0],
              (QStringList{"pipeline", "texture", "rmse", "psnr", "ssim", "pixels", "flip", "floor_rmse", "floor_psnr",
                           "floor_ssim", "floor_flip", "reference_rays", "reference_rms_error", "reference_radius"}));
    EXPECT_EQ(errors[1][0], "Crytek's \"SSAO\", v2");
    EXPECT_EQ(errors[2][0], "AO only: hemisphere SSAO");
    for (const QStringList& row : errors)
        EXPECT_EQ(row.size(), 14) << row.join(',').toStdString();

    // Looking away from the scene: no geometry pixel, figures of nothing,
    // NaN in the JSON as null.
    const Rendered away =
        renderHeadless({"--scene", "data/scenes/courtyard.xml", "--pipeline", "AO only: hemisphere SSAO", "--size",
                        "32x24", "--look-from", "0,50,0", "--look-at", "0,100,0", "--rays", "2", "--metrics", "aoRaw",
                        "--timings", "out.d/away.json"},
                       folder);
    ASSERT_EQ(away.status, 0) << away.err;
    const QJsonObject nothing = jsonFile(folder + "/out.d/away.json")
                                    .object()["pipelines"]
                                    .toArray()[0]
                                    .toObject()["metrics"]
                                    .toArray()[0]
                                    .toObject();
    // The camera stands above the scene and looks further up, so no pixel holds geometry. The run
    // still succeeds, and 0 pixels tells the reader that the figures mean nothing.
    EXPECT_EQ(nothing["pixels"].toDouble(), 0.0);
    // A number and null are both accepted. A key that is missing or holds text would be neither,
    // so the figures still have to be there.
    for (const char* figure : {"rmse", "psnr", "ssim"})
        EXPECT_TRUE(nothing[figure].isNull() || nothing[figure].isDouble()) << figure;
    EXPECT_TRUE(QFile::exists(folder + "/out.d/away.csv"));

    // A BASE that names the CSV still gives two files.
    ASSERT_EQ(renderHeadless({"--mesh", "data/meshes/knot.ply", "--pipeline", "Debug: normals", "--size", "32x24",
                              "--timings", "out.d/t.csv"},
                             folder)
                  .status,
              0);
    // Only the ending .json is taken off a timings name, as with away.json, which gave away.csv
    // above. Here .csv is part of the base, so both endings are added after it.
    EXPECT_EQ(csvRows(folder + "/out.d/t.csv.csv")[0][0], "pipeline");
    EXPECT_TRUE(jsonFile(folder + "/out.d/t.csv.json").isObject());

    // A message holding bytes that are no UTF-8 (a Latin-1 file name) is
    // still valid JSON.
    Kavren::Test::writeFile((folder + "/data/caf\xe9.obj").toStdString(), "no mesh here\n");
    // Started through a shell, because QProcess would convert the name from a QString and could
    // not be relied on to pass this single byte on. The octal 351 is 0xe9, the byte in the file
    // name written above. The executable arrives as $0, and exec puts it in the shell's place, so
    // the exit code is its own.
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start("sh", {"-c", "exec \"$0\" --info \"$(printf 'data/caf\\351.obj')\"", KAVREN_RENDER_EXECUTABLE});
    process.waitForFinished(60000);
    // The file holds no mesh, so the run fails, but the array on standard output still has an
    // entry for it.
    EXPECT_EQ(process.exitCode(), 1);
    QJsonParseError parsed;
    const QJsonDocument info = QJsonDocument::fromJson(process.readAllStandardOutput(), &parsed);
    ASSERT_EQ(parsed.error, QJsonParseError::NoError) << parsed.errorString().toStdString();
    // Only the part before the odd byte is checked; how that byte is shown is left open.
    EXPECT_TRUE(info.array()[0].toObject()["path"].toString().startsWith("data/caf"));
}

// The same texture array is offered in the three places where a texture is read back: as the
// position of a G-buffer, to --metrics and to --save. Each has to name its own place in the
// message, and each ends with status 1.
TEST_F(HeadlessTest, TextureArraysAndWrongSizesAreRefusedNotRead)
{
    // Brings in the texture layers and the pipeline "Array G-buffer" that the cases name.
    addTestPipelines(folder);
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{"--pipeline", "Array G-buffer", "--reference"},
         "the G-buffer of pipeline \"Array G-buffer\": layers is a texture array, not a 2-D texture"},
        {{"--pipeline", "AO only: hemisphere SSAO", "--rays", "2", "--metrics", "layers"},
         "--metrics layers: layers is a texture array, not a 2-D texture"},
        {{"--pipeline", "AO only: hemisphere SSAO", "--save", "layers=layers.png"},
         "--save layers: layers is a texture array, not a 2-D texture"},
    };
    for (const auto& c : cases) {
        const Rendered run = renderHeadless(
            QStringList{"--scene", "data/scenes/courtyard.xml", "--size", "64x48"} + c.arguments, folder);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

TEST_F(HeadlessTest, QuietUnlessAskedAndTheDataFolderListed)
{
    // A run prints nothing on standard output; the OFF file has no face
    // colours, which is no error.
    const QStringList job = {"--mesh", "data/meshes/staircase.off", "--pipeline", "Debug: normals", "--size", "64x48"};
    const Rendered quiet = renderHeadless(job, folder);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err.find("ERROR"), std::string::npos) << quiet.err;
    EXPECT_EQ(quiet.err.find("textures.xml"), std::string::npos) << quiet.err;
    // What --verbose adds goes to standard error. Standard output stays free, since --info and
    // --list print their JSON there.
    const Rendered verbose = renderHeadless(QStringList{"--verbose"} + job, folder);
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.out, "");
    EXPECT_NE(verbose.err.find("textures.xml"), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("Calculating vnormals"), std::string::npos) << verbose.err;

    const Rendered list = renderHeadless({"--list"}, folder);
    ASSERT_EQ(list.status, 0) << list.err;
    QJsonParseError parsed;
    const QJsonObject listing = QJsonDocument::fromJson(QByteArray::fromStdString(list.out), &parsed).object();
    ASSERT_EQ(parsed.error, QJsonParseError::NoError) << list.out;
    // Each expectation inside the loops is reached only if its entry is found. Without these flags
    // a listing that lacks the entry would pass without a single check.
    bool sawPipeline = false;
    for (const QJsonValue& p : listing["pipelines"].toArray()) {
        if (p.toObject()["name"].toString() != "AO only: hemisphere SSAO")
            continue;
        sawPipeline = true;
        // The SSAO pass comes second in its pipeline, hence index 1.
        const QJsonObject ssao = p.toObject()["passes"].toArray()[1].toObject();
        EXPECT_EQ(ssao["name"].toString(), "ssaoHemisphere");
        EXPECT_EQ(ssao["writes"].toArray()[0].toString(), "aoRaw");
        EXPECT_FALSE(ssao["reads"].toArray().isEmpty());
    }
    EXPECT_TRUE(sawPipeline);
    bool sawTexture = false;
    for (const QJsonValue& t : listing["textures"].toArray())
        if (t.toObject()["name"].toString() == "gbufferPosition") {
            sawTexture = true;
            EXPECT_EQ(t.toObject()["format"].toString(), "GL_RGBA32F_ARB");
            EXPECT_EQ(t.toObject()["width"].toInt(), 800);
            EXPECT_EQ(t.toObject()["kind"].toString(), "2d");
        }
    EXPECT_TRUE(sawTexture);
    bool sawRange = false;
    for (const QJsonValue& program : listing["programs"].toArray())
        if (program.toObject()["name"].toString() == "alchemyAO")
            for (const QJsonValue& parameter : program.toObject()["parameters"].toArray())
                if (parameter.toObject()["name"].toString() == "sampleCount") {
                    sawRange = true;
                    EXPECT_EQ(parameter.toObject()["type"].toString(), "int");
                    EXPECT_EQ(parameter.toObject()["value"].toInt(), 16);
                    // The same range by which --set refuses alchemyAO.sampleCount=65 with status
                    // 2.
                    EXPECT_EQ(parameter.toObject()["range"].toArray(), (QJsonArray{1, 64}));
                }
    EXPECT_TRUE(sawRange);
}

// Compares whole pictures byte for byte to show which camera options change the view and which
// merely spell out the default. The second half does the same for the frame of an animated scene.
TEST_F(HeadlessTest, CameraFromTheCommandLine)
{
    QDir().mkpath(folder + "/out");
    // Empties the output folder before each run, so a run that writes nothing cannot pass with the
    // picture of the one before. The copy outside it is what covered() reads later. QFile::copy
    // does not replace an existing file, so each call needs a name of its own.
    auto image = [&](const QStringList& camera, const QString& name) {
        QDir(folder + "/out").removeRecursively();
        QDir().mkpath(folder + "/out");
        const Rendered run = renderHeadless(QStringList{"--scene", "data/scenes/knot.xml", "--pipeline",
                                                        "Debug: normals", "--size", "96x72", "--out", "out"} +
                                                camera,
                                            folder);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string bytes = Kavren::Test::readFile((folder + "/out/debug-normals.png").toStdString());
        QFile::copy(folder + "/out/debug-normals.png", folder + "/" + name + ".png");
        return bytes;
    };
    auto covered = [&](const QString& name) {
        // Pixels that are not the background (the corner's colour).
        const QImage picture(folder + "/" + name + ".png");
        // This works as long as no geometry reaches the top left corner of the picture.
        const QRgb background = picture.pixel(0, 0);
        int count = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                count += picture.pixel(x, y) != background ? 1 : 0;
        return count;
    };
    // The default camera is at (0, 0, 5) looking down -z with a quarter-turn field of view.
    const std::string plain = image({}, "plain");
    // The angle is written with all its digits, so that it reads back as the same double and the
    // pictures can be equal to the byte.
    EXPECT_EQ(image({"--look-from", "0,0,5", "--look-at", "0,0,0", "--fov", "0.7853981633974483"}, "same"), plain);
    EXPECT_NE(image({"--look-from", "0.5,0,5"}, "moved"), plain);
    EXPECT_NE(image({"--fov", "0.3"}, "narrow"), plain);
    // --fit frames the scene from as far away as it is asked to look from.
    image({"--look-from", "0,0,60", "--look-at", "0,0,0"}, "far");
    image({"--look-from", "0,0,60", "--look-at", "0,0,0", "--fit"}, "fitted");
    // From far away the scene may cover no pixel at all, and 20 times 0 would ask for next to
    // nothing; the lower bound of 1 keeps the demand at more than 20 pixels. The picture has 96 *
    // 72 = 6912 of them.
    EXPECT_GT(covered("fitted"), 20 * std::max(1, covered("far")));

    // Animated entities: one frame of the animation in every frame drawn.
    auto ball = [&](const QStringList& extra) {
        // Emptied before each run for the same reason as in image() above.
        QDir(folder + "/out").removeRecursively();
        QDir().mkpath(folder + "/out");
        const Rendered run = renderHeadless(QStringList{"--scene", "data/scenes/bouncing-ball.xml", "--pipeline",
                                                        "Debug: normals", "--size", "96x72", "--out", "out"} +
                                                extra,
                                            folder);
        EXPECT_EQ(run.status, 0) << run.err;
        return Kavren::Test::readFile((folder + "/out/debug-normals.png").toStdString());
    };
    const std::string third = ball({"--animation-frame", "3"});
    // Drawing four frames has to give the same picture as drawing one, so the animation does not
    // move on with the frames drawn. The check after it shows that the option does select a frame.
    EXPECT_EQ(ball({"--animation-frame", "3", "--frames", "4"}), third);
    EXPECT_NE(ball({"--animation-frame", "0"}), third);
}

// Two boxes and a camera on a node of its own close to the second box
// (glTF's yfov 0.3); the default camera sees both.
TEST_F(HeadlessTest, CameraFromTheModelFile)
{
    Kavren::Test::writeFile((folder + "/data/meshes/boxes.gltf").toStdString(),
                            Kavren::Test::twoBoxesAndACameraGltf("close", "3, 0, 4", 0.3));
    // Status and message are handed back instead of being checked inside, because one of the calls
    // is expected to fail.
    auto covered = [&](const QStringList& camera, int& status, std::string& err) {
        QDir(folder + "/out").removeRecursively();
        QDir().mkpath(folder + "/out");
        const Rendered run = renderHeadless(QStringList{"--mesh", "data/meshes/boxes.gltf", "--pipeline",
                                                        "Debug: normals", "--size", "96x72", "--out", "out"} +
                                                camera,
                                            folder);
        status = run.status;
        err = run.err;
        const QImage picture(folder + "/out/debug-normals.png");
        // Without a picture the width is 0: the vector is empty, the loops do not run, and the
        // middle column is not looked up when the result is built.
        std::vector<int> columns(static_cast<std::size_t>(std::max(0, picture.width())), 0);
        int count = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (picture.pixel(x, y) != picture.pixel(0, 0)) {
                    ++count;
                    ++columns[static_cast<std::size_t>(x)];
                }
        // Covered pixels, and whether the middle column is covered.
        return std::make_pair(count,
                              picture.isNull() ? false : columns[static_cast<std::size_t>(picture.width() / 2)] > 0);
    };
    // Both are overwritten by every call of covered(), so each has to be checked before the next
    // call.
    int status = -1;
    std::string err;
    // Default camera: both boxes, a gap between them in the middle.
    const auto plain = covered({}, status, err);
    EXPECT_EQ(status, 0) << err;
    EXPECT_FALSE(plain.second);
    // The file's camera: the second box, close, in the middle and larger.
    const auto close = covered({"--camera-from-file", "0"}, status, err);
    EXPECT_EQ(status, 0) << err;
    EXPECT_TRUE(close.second);
    // More than twice the pixels, although the default view covers two boxes and this one is close
    // to a single box.
    EXPECT_GT(close.first, 2 * plain.first);
    // A camera the file does not hold is a failure, said on stderr.
    covered({"--camera-from-file", "1"}, status, err);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("--camera-from-file: camera 1 asked for, the scene's files hold 1"), std::string::npos) << err;
}

// Three views give the numbers 00000 to 00002, for the pictures and for the saved texture alike.
// With a single pipeline the name of the saved file is followed by the number only, not by the
// pipeline's name.
TEST_F(HeadlessTest, OrbitImagesAreNumberedAsTheCameraDockNumbersThem)
{
    QDir().mkpath(folder + "/out");
    const Rendered run = renderHeadless({"--scene", "data/scenes/knot.xml", "--pipeline", "Debug: normals", "--size",
                                         "32x24", "--orbit", "3", "--out", "out", "--save", "aoRaw=out/ao.pfm"},
                                        folder);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(QDir(folder + "/out").entryList(QDir::Files, QDir::Name),
              (QStringList{"ao_00000.pfm", "ao_00001.pfm", "ao_00002.pfm", "debug-normals_00000.png",
                           "debug-normals_00001.png", "debug-normals_00002.png"}));
}

// --metrics-temporal under the slow orbit: the accumulated occlusion changes
// far less from frame to frame (reprojected) than the raw noisy one it is made
// of; with the reprojection ignored the camera's turn alone exceeds that.
TEST_F(HeadlessTest, TemporalStabilityOfAccumulatedOcclusionBeatsTheRawNoise)
{
    QDir().mkpath(folder + "/out");
    const Rendered run =
        renderHeadless({"--scene", "data/scenes/courtyard.xml", "--camera", "data/camera.ini", "--pipeline",
                        "AO only: hemisphere SSAO, temporal", "--size", "160x120", "--metrics-temporal", "aoRaw",
                        "--metrics-temporal", "aoTemporal", "--metrics-temporal", "aoGtao", "--timings", "out/flicker"},
                       folder);
    // One of the three textures is not written by this pipeline, which makes the status 1. The
    // other two are still measured, so the report and its CSV hold two entries and not three.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("--metrics-temporal aoGtao: no pass of pipeline"), std::string::npos) << run.err;
    const QJsonArray temporal =
        readJson(folder + "/out/flicker.json")["pipelines"].toArray()[0].toObject()["temporal"].toArray();
    ASSERT_EQ(temporal.size(), 2);
    std::map<QString, double> median;
    for (const QJsonValue& value : temporal) {
        const QJsonObject figure = value.toObject();
        // Sixteen figures at half a degree a step, which is 8 degrees of orbit in all.
        EXPECT_EQ(figure["count"].toInt(), 16);
        EXPECT_EQ(figure["frames"].toArray().size(), 16);
        EXPECT_DOUBLE_EQ(figure["step_degrees"].toDouble(), 0.5);
        EXPECT_LE(figure["ci95_low"].toDouble(), figure["median"].toDouble());
        EXPECT_LE(figure["median"].toDouble(), figure["ci95_high"].toDouble());
        median[figure["texture"].toString()] = figure["median"].toDouble();
    }
    const std::vector<QStringList> rows = csvRows(folder + "/out/flicker-temporal.csv");
    ASSERT_EQ(rows.size(), std::size_t(3));
    EXPECT_EQ(rows[0], (QStringList{"pipeline", "texture", "step_degrees", "frames", "median", "min", "max", "mad",
                                    "ci95_low", "ci95_high"}));
    EXPECT_EQ(rows[1][1], "aoRaw");
    // Column 4 is the median, as the header above shows. The tolerance leaves the CSV free to
    // print fewer digits than the JSON.
    EXPECT_NEAR(rows[1][4].toDouble(), median["aoRaw"], 1e-6);
    // Makes sure there is noise to remove. With a raw figure near 0 the comparison below would say
    // little; at 0.005 the accumulated one has to stay under 0.00125.
    EXPECT_GT(median["aoRaw"], 0.005);
    EXPECT_LT(median["aoTemporal"], 0.25 * median["aoRaw"]);
}

namespace {

// A timings JSON without what measures time: frame and pass times, their
// ratios, reference seconds, and the machine's load and date.
QJsonValue withoutTimes(const QJsonValue& value)
{
    // Arrays and objects are rebuilt element by element, so a time is dropped at whatever depth it
    // stands. Other values are returned as they are.
    if (value.isArray()) {
        QJsonArray kept;
        for (const QJsonValue& element : value.toArray())
            kept.append(withoutTimes(element));
        return kept;
    }
    if (!value.isObject())
        return value;
    QJsonObject kept;
    const QJsonObject object = value.toObject();
    // The times are recognised by their keys: the ending _ms takes in frames_ms and ci95_low_ms,
    // the ending seconds also reference_seconds. A new time with another ending would stay in and
    // make the comparison of two runs fail from one run to the next.
    for (auto entry = object.begin(); entry != object.end(); ++entry)
        if (entry.key() != "machine" && entry.key() != "ratios" && !entry.key().endsWith("_ms") &&
            !entry.key().endsWith("seconds"))
            kept.insert(entry.key(), withoutTimes(entry.value()));
    return kept;
}

} // namespace

// Every variant of a --variants run writes what a run of its own with the
// same values writes: the data folder's values, camera and frame history
// come back before each, whatever the one before set or accumulated.
TEST_F(HeadlessTest, VariantsWriteWhatSeparateRunsWrite)
{
    // Patterns and a switch changed, then lines that change less: what a
    // line leaves behind must not reach the next.
    Kavren::Test::writeFile((folder + "/variants.txt").toStdString(),
                            "# tag, then --set values\n"
                            "wide\tssaoHemisphere.radius=0.2 ssaoHemisphere.hemisphereSamples.x=32\r\n"
                            "\n"
                            "coarse ssaoHemisphere.hemisphereSamples.patternsize=2 aoBlur.bilateral=false # few\n"
                            "plain_1\n");
    // The same three variants as in the file above, here as values for --set. The two have to be
    // changed together.
    const std::vector<std::pair<QString, QStringList>> variants = {
        {"wide", {"ssaoHemisphere.radius=0.2", "ssaoHemisphere.hemisphereSamples.x=32"}},
        {"coarse", {"ssaoHemisphere.hemisphereSamples.patternsize=2", "aoBlur.bilateral=false"}},
        {"plain_1", {}},
    };
    // A temporal pipeline on its own, so that nothing but the variant's
    // start clears its history and jitter; orbit views, so that the camera
    // moves within each variant.
    auto job = [](const QString& out) {
        // All outputs go below the folder passed in, so the combined run and each single run write
        // the same file names to different places. The intensity given here holds for each variant
        // in addition to the values on its own line.
        return QStringList{"--scene",    "data/scenes/courtyard.xml",
                           "--camera",   "data/camera.ini",
                           "--pipeline", "AO only: hemisphere SSAO, temporal",
                           "--orbit",    "2",
                           "--size",     "64x48",
                           "--frames",   "3",
                           "--rays",     "8",
                           "--metrics",  "aoBlurred",
                           "--set",      "ssaoHemisphere.intensity=1.5",
                           "--save",     "aoRaw=" + out + "/ao.pfm",
                           "--out",      out,
                           "--timings",  out + "/t"};
    };
    QDir().mkpath(folder + "/out");
    const Rendered together = renderHeadless(job("out") + QStringList{"--variants", "variants.txt"}, folder);
    ASSERT_EQ(together.status, 0) << together.err;
    EXPECT_EQ(together.out, "");

    QStringList expected;
    for (const auto& variant : variants) {
        const QString own = "separate/" + variant.first;
        QDir().mkpath(folder + "/" + own);
        QStringList sets;
        for (const QString& set : variant.second)
            sets << "--set" << set;
        // The separate run gets the variant's values as ordinary --set options and no variants
        // file. It sets the standard for what the combined run should have written.
        const Rendered alone = renderHeadless(job(own) + sets, folder);
        ASSERT_EQ(alone.status, 0) << alone.err;
        for (const QFileInfo& file : QDir(folder + "/" + own).entryInfoList(QDir::Files, QDir::Name)) {
            // Each file's variant is named before its extension.
            const QString name = file.completeBaseName() + "." + variant.first + "." + file.suffix();
            // The tag stands before the extension: ao_00001.pfm of the run for wide is
            // ao_00001.wide.pfm in the combined run. The names are collected here to check
            // afterwards that out holds exactly these.
            expected << name;
            const QString tagged = folder + "/out/" + name;
            const std::string what = variant.first.toStdString() + ": " + name.toStdString();
            // Three ways to compare. The JSON is compared without its times, so options, metrics
            // and references have to agree; t.csv is compared by its first two columns; pictures,
            // textures and the metrics table have to agree to the byte.
            if (file.suffix() == "json") {
                EXPECT_EQ(withoutTimes(jsonFile(tagged).object()), withoutTimes(jsonFile(file.filePath()).object()))
                    << what;
            } else if (file.fileName() == "t.csv") {
                // Nothing but times beside the pipeline and pass names.
                const std::vector<QStringList> a = csvRows(tagged), b = csvRows(file.filePath());
                ASSERT_EQ(a.size(), b.size()) << what;
                for (std::size_t i = 0; i < a.size(); ++i)
                    EXPECT_EQ(a[i].mid(0, 2), b[i].mid(0, 2)) << what;
            } else {
                EXPECT_TRUE(Kavren::Test::readFile(tagged.toStdString()) ==
                            Kavren::Test::readFile(file.filePath().toStdString()))
                    << what << " differs from the run of its own";
            }
        }
    }
    expected.sort();
    // The loop starts from the files of the separate runs and would miss a surplus file in out.
    // Comparing the complete lists catches it. The list is sorted first because QDir returns its
    // names in order.
    EXPECT_EQ(QDir(folder + "/out").entryList(QDir::Files, QDir::Name), expected);
    // Seven files per variant: two pictures and two saved textures for the two orbit views, then
    // t.json, t.csv and t-metrics.csv.
    EXPECT_EQ(expected.size(), 3 * 7) << expected.join(' ').toStdString();
    // The values reached the renders.
    EXPECT_FALSE(Kavren::Test::readFile((folder + "/out/ao_00001.wide.pfm").toStdString()) ==
                 Kavren::Test::readFile((folder + "/out/ao_00001.plain_1.pfm").toStdString()));
}

// A variants file that cannot be rendered as written is refused, with its
// line, before anything renders or is written.
TEST_F(HeadlessTest, VariantFilesThatCannotRenderAreRefusedBeforeAnything)
{
    const QStringList ao = {"--scene",    "data/scenes/courtyard.xml",
                            "--pipeline", "AO only: hemisphere SSAO",
                            "--size",     "64x48",
                            "--out",      "out",
                            "--timings",  "out/t",
                            "--variants", "v.txt"};
    const struct {
        const char* file;
        QStringList extra;
        const char* message;
    } cases[] = {
        {"a ssaoHemisphere.radius=0.1\nb/c ssaoHemisphere.radius=0.2\n", {}, "v.txt line 2: tag \"b/c\" is not made"},
        {"a.b ssaoHemisphere.radius=0.1\n", {}, "line 1: tag \"a.b\" is not made"},
        {"-a ssaoHemisphere.radius=0.1\n", {}, "line 1: tag \"-a\" is not made"},
        {"\xc3\xa9t\xc3\xa9\n", {}, "line 1: tag"},
        {"# two of one name\na\n\na ssaoHemisphere.radius=0.1\n", {}, "line 4: tag a given twice"},
        {"a ssaoHemisphere.radius 0.1\n", {}, "line 1: ssaoHemisphere.radius: not NAME=VALUE"},
        {"a =0.1\n", {}, "line 1: =0.1: not NAME=VALUE"},
        {"# nothing but comments\n\n", {}, "v.txt: no variant in the file"},
        // Values are checked as --set checks them, every line before the first renders.
        {"a ssaoHemisphere.radius=0.1\nb ssaoHemisphere.radius=nan\n",
         {},
         "variant b: --set ssaoHemisphere.radius=nan: not a number within 0 … 5000"},
        {"a\nb noSuchProgram.radius=1\n", {}, "variant b: --set noSuchProgram.radius: no such GPU program"},
        {"a\nb ssaoHemisphere.hemisphereSamples.x=200 ssaoHemisphere.hemisphereSamples.y=2\n",
         {},
         "variant b: --set ssaoHemisphere.hemisphereSamples.y=2: 400 samples per pixel"},
        // Two outputs on one file, in any variant.
        {"a\nb\n",
         {"--save", "aoRaw=out/ao-only-hemisphere-ssao.png"},
         "the final image of \"AO only: hemisphere SSAO\" (variant a) and --save aoRaw of \"AO only: hemisphere SSAO\" "
         "(variant a) would both write"},
        {"a\n", {"--list"}, "--list renders nothing"},
    };
    // The folder has to exist, so that a refused run could have written to it and its emptiness
    // proves something.
    QDir().mkpath(folder + "/out");
    for (const auto& c : cases) {
        // Each case replaces the one file that --variants names in the common options.
        Kavren::Test::writeFile((folder + "/v.txt").toStdString(), c.file);
        const Rendered run = renderHeadless(ao + c.extra, folder);
        EXPECT_EQ(run.status, 2) << c.file << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.file << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.file;
        EXPECT_TRUE(QDir(folder + "/out").isEmpty()) << c.file;
    }
    // Works on a copy, because replaceInStrings changes the list it is called on.
    const Rendered missing = renderHeadless(QStringList(ao).replaceInStrings("v.txt", "none.txt"), folder);
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--variants none.txt: cannot read the file"), std::string::npos) << missing.err;

    // A variant that fails is named; the others are still rendered.
    Kavren::Test::writeFile((folder + "/v.txt").toStdString(), "good\nbad ssaoHemisphere.radius=0.3\n");
    const Rendered partly =
        renderHeadless(ao + QStringList{"--save", "noSuchTexture=out/x.png", "--save", "aoRaw=out/ao.png"}, folder);
    // The unknown texture is asked for in both variants, so both fail and both are named, in the
    // order of the file. The saved image of the second one shows that the run went on after the
    // first had failed, and that a failed --save does not hold back the other one.
    EXPECT_EQ(partly.status, 1);
    EXPECT_NE(partly.err.find("variants that failed: good bad"), std::string::npos) << partly.err;
    EXPECT_TRUE(QFile::exists(folder + "/out/ao.bad.png"));
}
