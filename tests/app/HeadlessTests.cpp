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

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <gtest/gtest.h>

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
    EXPECT_EQ(csv.rfind("pipeline,pass,median_ms,min_ms,max_ms\n", 0), 0u);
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
