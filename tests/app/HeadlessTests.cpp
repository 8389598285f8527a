#include <GL/glew.h>

#include "app/GLWidget.h"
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

#include <cmath>
#include <cstring>
#include <memory>

// kavren-render as a user runs it: without a display, on the bundled data.

namespace {

struct Rendered {
    int status = -1;
    std::string out;
    std::string err;
};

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

// A copy of the bundled data folder in a working folder of the test's own.
void copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry.isDir())
            copyFolder(entry.filePath(), to + "/" + entry.fileName());
        else
            QFile::copy(entry.filePath(), to + "/" + entry.fileName());
    }
}

class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        copyFolder(QString(KAVREN_SOURCE_DIR) + "/data", QString::fromStdString(dir.path()) + "/data");
        folder = QString::fromStdString(dir.path());
    }
    Kavren::Test::ScopedWorkingDirectory dir;
    QString folder;
};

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
    const Rendered unknownSet = renderHeadless({"--set", "ssaoHemisphere.nothing=1"}, folder);
    EXPECT_EQ(unknownSet.status, 2);
    EXPECT_NE(unknownSet.err.find("ssaoHemisphere.radius"), std::string::npos) << unknownSet.err;

    // Anything asked for that fails: status 1, named on standard error.
    const Rendered unknownPipeline = renderHeadless({"--pipeline", "no such pipeline"}, folder);
    EXPECT_EQ(unknownPipeline.status, 1);
    EXPECT_NE(unknownPipeline.err.find("unknown pipeline \"no such pipeline\""), std::string::npos);
    const Rendered missingScene = renderHeadless({"--scene", "data/scenes/none.xml"}, folder);
    EXPECT_EQ(missingScene.status, 1);
    EXPECT_NE(missingScene.err.find("data/scenes/none.xml"), std::string::npos);

    // Images, saved textures and timings; the same inputs give the same bytes.
    QDir().mkpath(folder + "/out");
    const QStringList job = {"--scene", "data/scenes/courtyard.xml", "--camera", "data/camera.ini", "--pipeline",
                             "AO only: hemisphere SSAO", "--size", "320x240", "--frames", "2", "--out", "out",
                             "--save", "aoRaw=out/ao.pfm", "--save", "gbufferNormal=out/normal.exr",
                             "--timings", "out/timings.json", "--set", "ssaoHemisphere.radius=0.2"};
    const Rendered first = renderHeadless(job, folder);
    ASSERT_EQ(first.status, 0) << first.err;
    const QString image = folder + "/out/ao-only-hemisphere-ssao.png";
    const QImage picture(image);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(320, 240));
    EXPECT_TRUE(QFile::exists(folder + "/out/ao.pfm"));
    EXPECT_TRUE(QFile::exists(folder + "/out/normal.exr"));
    const std::string json = Kavren::Test::readFile((folder + "/out/timings.json").toStdString());
    EXPECT_NE(json.find("\"ssaoHemisphere\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"ssaoHemisphere.radius\": \"0.2\""), std::string::npos) << json;
    const std::string csv = Kavren::Test::readFile((folder + "/out/timings.csv").toStdString());
    EXPECT_EQ(csv.rfind("pipeline,pass,median_ms,min_ms,max_ms,mad_ms,ci95_low_ms,ci95_high_ms\n", 0), 0u);
    const std::string bytes = Kavren::Test::readFile(image.toStdString());
    const std::string pfm = Kavren::Test::readFile((folder + "/out/ao.pfm").toStdString());
    ASSERT_EQ(renderHeadless(job, folder).status, 0);
    EXPECT_EQ(Kavren::Test::readFile(image.toStdString()), bytes);
    EXPECT_EQ(Kavren::Test::readFile((folder + "/out/ao.pfm").toStdString()), pfm);

    // What a mesh file holds, without rendering; a file without geometry fails.
    const Rendered info = renderHeadless({"--info", "data/meshes/courtyard.obj"}, folder);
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
    EXPECT_NE(info.out.find("courtyard_tiles.png"), std::string::npos);
    EXPECT_EQ(renderHeadless({"--info", "data/meshes/none.obj"}, folder).status, 1);

    // A radius of its own changes the occlusion.
    QStringList wider = job;
    wider.last() = "ssaoHemisphere.radius=0.5";
    ASSERT_EQ(renderHeadless(wider, folder).status, 0);
    EXPECT_NE(Kavren::Test::readFile((folder + "/out/ao.pfm").toStdString()), pfm);
}

QJsonObject readJson(const QString& path)
{
    QJsonParseError parsed;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(Kavren::Test::readFile(path.toStdString())), &parsed);
    EXPECT_EQ(parsed.error, QJsonParseError::NoError) << path.toStdString();
    return document.object();
}

// Costs with their uncertainty: every frame's time, medians with their
// intervals, rounds in rotating order, the paired ratio per round, and the
// machine with the thread cap the driver really got.
TEST_F(HeadlessTest, RoundsThreadsAndTheMachineAreInTheTimings)
{
    QDir().mkpath(folder + "/out");
    const QStringList names = {"Debug: normals", "Debug: albedo", "Debug: depth"};
    QStringList job = {"--scene", "data/scenes/courtyard.xml", "--size", "160x120", "--frames", "2", "--rounds",
                       "4", "--warmup", "1", "--threads", "3", "--timings", "out/t.json"};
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
    EXPECT_EQ(machine["version"].toString(), "1.1.0");
    EXPECT_TRUE(machine["driver"].toObject()["renderer"].toString().startsWith("llvmpipe"));
    EXPECT_EQ(machine["load_average_start"].toArray().size(), 3);
    EXPECT_EQ(machine["load_average_end"].toArray().size(), 3);
    EXPECT_TRUE(QDateTime::fromString(machine["date"].toString(), Qt::ISODate).isValid());

    // Round r runs the pipelines rotated by r.
    const QJsonArray rounds = report["rounds"].toArray();
    ASSERT_EQ(rounds.size(), 4);
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(rounds[r].toArray()[i].toString(), names[(i + r) % 3]) << "round " << r;

    const QJsonArray pipelines = report["pipelines"].toArray();
    ASSERT_EQ(pipelines.size(), 3);
    std::vector<std::vector<double>> roundMedians;
    for (const QJsonValue& p : pipelines) {
        const QJsonObject frame = p.toObject()["frame"].toObject();
        EXPECT_EQ(frame["frames_ms"].toArray().size(), 8);
        EXPECT_EQ(frame["count"].toInt(), 8);
        EXPECT_LE(frame["ci95_low_ms"].toDouble(), frame["median_ms"].toDouble());
        EXPECT_GE(frame["ci95_high_ms"].toDouble(), frame["median_ms"].toDouble());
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
    ASSERT_EQ(ratios.size(), 3);
    const QJsonObject first = ratios[0].toObject();
    EXPECT_EQ(first["a"].toString(), names[0]);
    EXPECT_EQ(first["b"].toString(), names[1]);
    const QJsonArray perRound = first["rounds"].toArray();
    ASSERT_EQ(perRound.size(), 4);
    for (int r = 0; r < 4; ++r)
        EXPECT_DOUBLE_EQ(perRound[r].toDouble(), roundMedians[0][r] / roundMedians[1][r]);
    EXPECT_LE(first["ci95_low"].toDouble(), first["median"].toDouble());

    // Without a cap every hardware thread is recorded, and llvmpipe takes
    // them (up to its own limit).
    QStringList uncapped = job;
    uncapped.removeAt(uncapped.indexOf("--threads") + 1);
    uncapped.removeAll("--threads");
    ASSERT_EQ(renderHeadless(uncapped, folder).status, 0);
    const QJsonObject free = readJson(folder + "/out/t.json")["machine"].toObject();
    EXPECT_FALSE(free["threads_capped"].toBool());
    EXPECT_EQ(free["threads"].toInt(), free["cores"].toInt());
    if (free["cores"].toInt() <= 16 && qEnvironmentVariableIsEmpty("LP_NUM_THREADS")) {
        EXPECT_EQ(free["driver_threads"].toInt(), free["cores"].toInt());
    }
}

// PFM "PF" files as kavren-render writes them: three floats per pixel.
std::vector<float> readPfm(const QString& path)
{
    const std::string bytes = Kavren::Test::readFile(path.toStdString());
    std::size_t at = 0;
    for (int line = 0; line < 3; ++line)
        at = bytes.find('\n', at) + 1;
    std::vector<float> values((bytes.size() - at) / 4);
    std::memcpy(values.data(), bytes.data() + at, values.size() * 4);
    return values;
}

// The reference knows its noise: an error target stops the rays once the RMS
// error is below it, and referenceAOError is each pixel's binomial error;
// --set of the radius it follows moves the reference; a radius it does not
// follow is named; a texture the pipeline did not write is refused.
TEST_F(HeadlessTest, TheReferenceKnowsItsNoiseAndFollowsTheTechniquesRadius)
{
    QDir().mkpath(folder + "/out");
    const QStringList job = {"--scene", "data/scenes/courtyard.xml", "--camera", "data/camera.ini", "--pipeline",
                             "AO only: hemisphere SSAO", "--size", "160x120", "--reference-error", "0.03",
                             "--metrics", "aoBlurred", "--save", "referenceAO=out/ref.pfm", "--save",
                             "referenceAOError=out/err.pfm", "--save", "error:aoBlurred=out/map.png",
                             "--timings", "out/t.json"};
    const Rendered run = renderHeadless(job, folder);
    ASSERT_EQ(run.status, 0) << run.err;
    const QJsonObject pipeline = readJson(folder + "/out/t.json")["pipelines"].toArray()[0].toObject();
    const QJsonObject reference = pipeline["references"].toArray()[0].toObject();
    const int rays = reference["rays"].toInt();
    EXPECT_LE(reference["rms_error"].toDouble(), 0.03);
    EXPECT_GE(rays, 16);
    EXPECT_LT(rays, 4096);
    EXPECT_NEAR(reference["radius"].toDouble(), 0.12, 1e-6);
    EXPECT_TRUE(reference["notes"].toArray().isEmpty());
    const std::vector<float> truth = readPfm(folder + "/out/ref.pfm");
    const std::vector<float> error = readPfm(folder + "/out/err.pfm");
    ASSERT_EQ(truth.size(), std::size_t(800 * 600 * 3));
    ASSERT_EQ(error.size(), truth.size());
    int partial = 0;
    for (std::size_t i = 0; i < truth.size(); i += 3) {
        const double v = truth[i];
        ASSERT_NEAR(error[i], std::sqrt(v * (1.0 - v) / rays), 1e-6) << "pixel " << i / 3;
        partial += v > 0.0 && v < 1.0;
    }
    EXPECT_GT(partial, 10000);
    // The floor: a perfect technique's RMSE is the reference's own RMS error.
    const QJsonObject metrics = pipeline["metrics"].toArray()[0].toObject();
    EXPECT_NEAR(metrics["floor"].toObject()["rmse"].toDouble(), reference["rms_error"].toDouble(),
                0.1 * reference["rms_error"].toDouble());
    EXPECT_GT(metrics["rmse"].toDouble(), metrics["floor"].toObject()["rmse"].toDouble());
    EXPECT_GT(metrics["flip"].toDouble(), metrics["floor"].toObject()["flip"].toDouble());
    EXPECT_FALSE(QImage(folder + "/out/map.png").isNull());

    // The same inputs, the same reference.
    const std::string bytes = Kavren::Test::readFile((folder + "/out/ref.pfm").toStdString());
    QStringList fixed = {"--scene", "data/scenes/courtyard.xml", "--camera", "data/camera.ini", "--pipeline",
                         "AO only: hemisphere SSAO", "--size", "160x120", "--reference", "--rays", QString::number(rays),
                         "--save", "referenceAO=out/ref.pfm", "--timings", "out/t.json"};
    ASSERT_EQ(renderHeadless(fixed, folder).status, 0);
    EXPECT_TRUE(Kavren::Test::readFile((folder + "/out/ref.pfm").toStdString()) == bytes);
    // The technique's radius moves the reference with it.
    fixed << "--set" << "ssaoHemisphere.radius=0.24";
    ASSERT_EQ(renderHeadless(fixed, folder).status, 0);
    EXPECT_FALSE(Kavren::Test::readFile((folder + "/out/ref.pfm").toStdString()) == bytes);
    EXPECT_NEAR(readJson(folder + "/out/t.json")["pipelines"].toArray()[0].toObject()["references"].toArray()[0]
                    .toObject()["radius"].toDouble(),
                0.24, 1e-6);

    // A reference that follows nothing keeps its radius and says so.
    Kavren::Test::writeFile((folder + "/data/unfollowed.xml").toStdString(),
                            R"(<Kavren><compositor name="unfollowed">
  <pass passtype="drawscene" name="gbuffer"/><pass passtype="drawquad" name="ssaoHemisphere"/>
  <pass passtype="drawquad" name="aoBlur"/><pass passtype="drawquad" name="aoView"/>
  <output texture="finalImage"/><reference position="gbufferPosition" normal="gbufferNormal"/>
</compositor></Kavren>)");
    const Rendered unfollowed =
        renderHeadless({"--scene", "data/scenes/courtyard.xml", "--pipeline", "unfollowed", "--size", "160x120",
                        "--rays", "8", "--metrics", "aoBlurred", "--set", "ssaoHemisphere.radius=0.3", "--timings",
                        "out/t.json"},
                       folder);
    ASSERT_EQ(unfollowed.status, 0) << unfollowed.err;
    const char* note = "ssaoHemisphere.radius = 0.3, the reference's radius 0.12";
    EXPECT_NE(unfollowed.err.find(std::string("pipeline \"unfollowed\": ") + note), std::string::npos)
        << unfollowed.err;
    EXPECT_EQ(readJson(folder + "/out/t.json")["pipelines"].toArray()[0].toObject()["references"].toArray()[0]
                  .toObject()["notes"].toArray()[0].toString(),
              note);

    // Two pipelines of one G-buffer pass and radius share one trace.
    ASSERT_EQ(renderHeadless({"--scene", "data/scenes/courtyard.xml", "--pipeline", "AO only: hemisphere SSAO",
                              "--pipeline", "AO only: sphere SSAO", "--size", "160x120", "--rays", "8", "--metrics",
                              "aoBlurred", "--timings", "out/t.json"},
                             folder)
                  .status,
              0);
    const QJsonArray shared = readJson(folder + "/out/t.json")["pipelines"].toArray();
    const QJsonObject traced = shared[0].toObject()["references"].toArray()[0].toObject();
    const QJsonObject reused = shared[1].toObject()["references"].toArray()[0].toObject();
    EXPECT_GT(traced["seconds"].toDouble(), 0.0);
    EXPECT_EQ(reused["seconds"].toDouble(), 0.0);
    EXPECT_EQ(reused["rms_error"].toDouble(), traced["rms_error"].toDouble());
    EXPECT_NE(shared[0].toObject()["metrics"].toArray()[0].toObject()["rmse"].toDouble(),
              shared[1].toObject()["metrics"].toArray()[0].toObject()["rmse"].toDouble());

    // Metrics of a texture the pipeline never wrote are refused.
    const Rendered unwritten = renderHeadless(
        {"--scene", "data/scenes/courtyard.xml", "--pipeline", "Debug: normals", "--size", "160x120", "--rays", "8",
         "--metrics", "aoBlurred"},
        folder);
    EXPECT_EQ(unwritten.status, 1);
    EXPECT_NE(unwritten.err.find("--metrics aoBlurred: no pass of pipeline \"Debug: normals\" wrote aoBlurred in "
                                 "the measured frame"),
              std::string::npos)
        << unwritten.err;
}

// The picture of every pipeline is the viewer's: the end-to-end suite keeps
// the viewer's frames of the bundled data on the courtyard, seen through the
// camera file, and compares them at half size (each pixel the mean of a 2 x 2
// block) with its tolerance; the headless pictures must pass the same check.
QImage halfSize(const QImage& image)
{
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
            half.setPixel(x, y, qRgb((sum[0] + 2) / 4, (sum[1] + 2) / 4, (sum[2] + 2) / 4));
        }
    return half;
}

TEST_F(HeadlessTest, EveryImageEqualsTheViewersFrame)
{
    QDir().mkpath(folder + "/out");
    const Rendered run = renderHeadless({"--scene", "data/scenes/courtyard.xml", "--camera", "data/camera.ini",
                                         "--pipeline", "all", "--out", "out"},
                                        folder);
    ASSERT_EQ(run.status, 0) << run.err;
    const QString expected = QString(KAVREN_SOURCE_DIR) + "/tests/e2e/expected/";
    int compared = 0;
    for (const QFileInfo& image : QDir(folder + "/out").entryInfoList({"*.png"}, QDir::Files)) {
        const QString viewerFrame = expected + image.fileName();
        if (!QFile::exists(viewerFrame))
            continue;
        ++compared;
        EXPECT_TRUE(Kavren::Test::imagesMatch(halfSize(QImage(image.filePath())),
                                              QImage(viewerFrame).convertToFormat(QImage::Format_RGB32), 32, 0.5,
                                              "headless-" + image.baseName().toStdString()));
    }
    EXPECT_GT(compared, 0) << "no viewer frame to compare with";
}

} // namespace
