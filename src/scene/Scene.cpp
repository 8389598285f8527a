#include <GL/glew.h>

#include "scene/Scene.h"

#include "scene/SceneRegistry.h"
#include "platform/Files.h"
#include "platform/XmlGuard.h"
#include "scene/Mesh.h"
#include "scene/OpenMeshImporter.h"
#include "scene/PathUtils.h"
#include "scene/import/AssimpReader.h"

#include <tinyxml.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace Kavren {

Entity::Entity(const std::string& name, Mesh* mesh)
    : m_name(name)
{
    if (mesh)
        addFrame(mesh);
}

Entity::~Entity() { clearFrames(); }

void Entity::addFrame(Mesh* mesh)
{
    m_frames.push_back(mesh);
    m_frameCount = static_cast<int>(m_frames.size());
}

void Entity::clearFrames()
{
    for (Mesh* mesh : m_frames)
        delete mesh;
    m_frames.clear();
    m_frameCount = 0;
    m_currentFrame = 0;
}

std::vector<Mesh*>& Entity::loadAnimation(const std::string& listPath)
{
    // Only a regular file is a list: a folder reads as no frames at all and
    // a pipe would block the application until something writes to it.
    std::ifstream list;
    if (Platform::isRegularFile(listPath))
        list.open(listPath);
    if (!list.is_open() || !list) {
        std::cout << "Unable to load Animation OBJ files" << std::flush;
        return m_frames;
    }
    clearFrames();
    const std::string directory = Platform::directoryOf(listPath);
    std::string token;
    while (list >> token) {
        // Every frame carries the entity's name, not its file's.
        auto* mesh = new Mesh(m_name);
        if (mesh->load(directory + token))
            addFrame(mesh);
        else
            delete mesh;
    }
    return m_frames;
}

void Entity::draw()
{
    if (m_frameCount == 0)
        return;
    m_frames[m_currentFrame]->draw();
    m_currentFrame = (m_currentFrame + 1) % m_frameCount;
}

Scene::Scene(const std::string& name)
    : m_name(name)
{
}

Scene::~Scene()
{
    for (auto& entry : m_entities)
        delete entry.second;
}

void Scene::add(Entity* entity)
{
    Entity*& slot = m_entities[entity->name()];
    if (slot != entity)
        delete slot;
    slot = entity;
}

void Scene::draw()
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (auto& entry : m_entities)
        entry.second->draw();
}

std::vector<FileCamera> Scene::fileCameras() const
{
    std::vector<FileCamera> cameras;
    for (const auto& entry : m_entities) {
        const std::vector<Mesh*>& frames = entry.second->frames();
        if (frames.empty() || !frames.front())
            continue;
        const Mesh& mesh = *frames.front();
        // Every sub-mesh of an entity is placed alike; a node's cameras are
        // placed by the file already, not by the node's matrix.
        const Matrix4 world = mesh.subMeshes().empty() || mesh.fileNode >= 0
                                  ? Matrix4::identity()
                                  : mesh.subMeshes().begin()->second->worldMatrix();
        const auto apply = [&](const Vec3f& v, float w) {
            return Vec3f(world.at(0, 0) * v.x + world.at(0, 1) * v.y + world.at(0, 2) * v.z + world.at(0, 3) * w,
                         world.at(1, 0) * v.x + world.at(1, 1) * v.y + world.at(1, 2) * v.z + world.at(1, 3) * w,
                         world.at(2, 0) * v.x + world.at(2, 1) * v.y + world.at(2, 2) * v.z + world.at(2, 3) * w);
        };
        for (FileCamera camera : mesh.cameras) {
            camera.position = apply(camera.position, 1.0f);
            const Vec3f direction = apply(camera.direction, 0.0f);
            const Vec3f up = apply(camera.up, 0.0f);
            if (direction.length() > 0.0f)
                camera.direction = normalized(direction);
            if (up.length() > 0.0f)
                camera.up = normalized(up);
            cameras.push_back(camera);
        }
    }
    return cameras;
}

void Scene::keepWorldMatricesAsPrevious()
{
    for (auto& entry : m_entities)
        for (Mesh* mesh : entry.second->frames())
            if (mesh)
                for (auto& subMesh : mesh->subMeshes())
                    subMesh.second->keepWorldMatrixAsPrevious();
}

namespace {

bool holdsGeometry(const Mesh& mesh) { return !mesh.positions.empty(); }

// Loads one frame. A library may throw from deep inside a reader (memory it
// could not get): the frame is then dropped, and the scene being built, the
// entities after it and the scenes already registered stay as they are.
Mesh* loadFrame(const std::string& name, const std::string& path)
{
    std::unique_ptr<Mesh> mesh(new Mesh(name));
    try {
        mesh->load(path);
    } catch (const std::exception& exception) {
        std::cout << "Couldn't load mesh: " << path << ": " << exception.what() << std::endl;
        return nullptr;
    }
    return mesh.release();
}

} // namespace

bool SceneFileLoader::loadMesh(const std::string& path)
{
    // Loaded before the scene is registered: a load that fails outright
    // leaves the scene of that path (and the current scene) as they were.
    std::vector<std::unique_ptr<Mesh>> meshes;
    // A model file of several nodes makes one entity per node ("path#k",
    // depth first), each placed by its node's matrix, parsed once.
    std::unique_ptr<Import::AssimpFile> file;
    if (Import::readByAssimp(path)) {
        file = std::make_unique<Import::AssimpFile>(path);
        const std::size_t nodes = file->meshNodes().size();
        // Faces the nodes could not read or add, told once for the file.
        std::size_t dropped = 0, announced = 0;
        for (std::size_t k = 0; nodes > 1 && k < nodes; ++k) {
            meshes.push_back(std::make_unique<Mesh>(path + "#" + std::to_string(k)));
            meshes.back()->fileNode = static_cast<int>(k);
            meshes.back()->assimpFile = file.get();
            meshes.back()->load(path);
            meshes.back()->assimpFile = nullptr;
            dropped += meshes.back()->importer()->droppedFaces();
            announced += meshes.back()->importer()->announcedFaces();
            // A node of lines, points or holes only draws nothing: no entity
            // (unless it carries the file's cameras).
            if (meshes.back()->positions.empty() && meshes.back()->cameras.empty())
                meshes.pop_back();
        }
        OpenMeshImporter::reportDroppedFaces(dropped, announced, path);
    }
    if (meshes.empty()) {
        meshes.push_back(std::make_unique<Mesh>(path));
        meshes.back()->assimpFile = file.get();
        meshes.back()->load(path);
        meshes.back()->assimpFile = nullptr;
    }
    // The readers have said why a file gave nothing to draw; the caller
    // (kavren-render --mesh) learns that it did. The scene is made all the
    // same, as the window has always shown it.
    bool drawable = false;
    for (const std::unique_ptr<Mesh>& mesh : meshes)
        for (const auto& entry : mesh->subMeshes())
            drawable = drawable || !entry.second->indices.empty();
    Scene* scene = SceneRegistry::instance().create(path);
    for (std::unique_ptr<Mesh>& mesh : meshes) {
        const std::string name = mesh->name();
        scene->add(new Entity(name, mesh.release()));
    }
    last = scene;
    return drawable;
}

bool SceneFileLoader::loadScene(const std::string& path)
{
    fileName = path;
    TiXmlDocument document;
    if (!loadXmlDocument(document, path)) {
        reportXmlLoadError(document);
        return false;
    }
    auto attribute = [](const TiXmlElement* element, const char* key) {
        const char* value = element->Attribute(key);
        return std::string(value ? value : "");
    };
    for (const TiXmlElement* root = document.FirstChildElement("Kavren"); root;
         root = root->NextSiblingElement("Kavren"))
        for (const TiXmlElement* sceneElement = root->FirstChildElement("scene"); sceneElement;
             sceneElement = sceneElement->NextSiblingElement("scene")) {
            // Every entity is loaded before the scene replaces the one of its
            // name, so a file failing halfway destroys nothing.
            const std::string sceneName = attribute(sceneElement, "name");
            std::vector<std::unique_ptr<Entity>> entities;
            bool anyLoaded = false;
            for (const TiXmlElement* entityElement = sceneElement->FirstChildElement("entity"); entityElement;
                 entityElement = entityElement->NextSiblingElement("entity")) {
                const std::string entityName = attribute(entityElement, "name");
                const std::string meshPath = Platform::resolveDataPath(attribute(entityElement, "mesh"));
                const std::string program = attribute(entityElement, "gpuprogram");
                std::string extension = extensionOf(meshPath);
                toLowerCase(extension);
                std::unique_ptr<Entity> entity(new Entity(entityName, nullptr));
                if (extension != "ani" && extension != "nim") {
                    if (Mesh* mesh = loadFrame(meshPath, meshPath))
                        entity->addFrame(mesh);
                } else {
                    try {
                        entity->loadAnimation(meshPath);
                    } catch (const std::exception& exception) {
                        std::cout << "Couldn't load animation: " << meshPath << ": " << exception.what() << std::endl;
                        entity->clearFrames();
                    }
                }
                bool loaded = false;
                for (Mesh* frame : entity->frames()) {
                    frame->setGpuProgramName(program);
                    loaded = loaded || holdsGeometry(*frame);
                }
                if (!loaded)
                    std::cout << "scene " << sceneName << ": entity " << entityName << " has nothing from " << meshPath
                              << std::endl;
                anyLoaded = anyLoaded || loaded;
                entities.push_back(std::move(entity));
            }
            if (!entities.empty() && !anyLoaded) {
                std::cout << "scene " << sceneName << ": no entity could be loaded; the scene stays as it was"
                          << std::endl;
                continue;
            }
            Scene* scene = SceneRegistry::instance().create(sceneName);
            for (std::unique_ptr<Entity>& entity : entities)
                scene->add(entity.release());
            last = scene;
        }
    return true;
}

} // namespace Kavren
