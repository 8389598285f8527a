#include <GL/glew.h>

#include "scene/Scene.h"

#include "scene/SceneRegistry.h"
#include "platform/Files.h"
#include "platform/XmlGuard.h"
#include "scene/Mesh.h"
#include "scene/PathUtils.h"

#include <tinyxml.h>

#include <fstream>
#include <iostream>
#include <sys/stat.h>

namespace Kavren {

Entity::Entity(const std::string& name, Mesh* mesh)
    : name(name)
{
    if (mesh)
        addFrame(mesh);
}

Entity::~Entity() { clearFrames(); }

void Entity::addFrame(Mesh* mesh)
{
    frames.push_back(mesh);
    frameCount = static_cast<int>(frames.size());
}

void Entity::clearFrames()
{
    for (Mesh* mesh : frames)
        delete mesh;
    frames.clear();
    frameCount = 0;
    currentFrame = 0;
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
        return frames;
    }
    clearFrames();
    const std::string directory = directoryOf(listPath);
    std::string token;
    while (list >> token) {
        // Every frame carries the entity's name, not its file's.
        auto* mesh = new Mesh(name);
        if (mesh->load(directory + token))
            addFrame(mesh);
        else
            delete mesh;
    }
    return frames;
}

void Entity::draw()
{
    if (frameCount == 0)
        return;
    frames[currentFrame]->draw();
    currentFrame = (currentFrame + 1) % frameCount;
}

Scene::Scene(const std::string& name)
    : name(name)
{
}

Scene::~Scene()
{
    for (auto& entry : entities)
        delete entry.second;
}

void Scene::add(Entity* entity)
{
    Entity*& slot = entities[entity->getName()];
    if (slot != entity)
        delete slot;
    slot = entity;
}

void Scene::draw()
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (auto& entry : entities)
        entry.second->draw();
}

bool SceneFileLoader::loadMesh(const std::string& path)
{
    Scene* scene = SceneRegistry::instance().create(path);
    auto* mesh = new Mesh(path);
    scene->add(new Entity(path, mesh));
    last = scene;
    mesh->load(path);
    return true;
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
            Scene* scene = SceneRegistry::instance().create(attribute(sceneElement, "name"));
            last = scene;
            for (const TiXmlElement* entityElement = sceneElement->FirstChildElement("entity"); entityElement;
                 entityElement = entityElement->NextSiblingElement("entity")) {
                const std::string entityName = attribute(entityElement, "name");
                const std::string meshPath = Platform::resolveDataPath(attribute(entityElement, "mesh"));
                const std::string program = attribute(entityElement, "gpuprogram");
                std::string extension = extensionOf(meshPath);
                toLowerCase(extension);
                if (extension != "ani" && extension != "nim") {
                    auto* mesh = new Mesh(meshPath);
                    mesh->load(meshPath);
                    mesh->setGpuProgramName(program);
                    scene->add(new Entity(entityName, mesh));
                } else {
                    auto* entity = new Entity(entityName, nullptr);
                    for (Mesh* frame : entity->loadAnimation(meshPath))
                        frame->setGpuProgramName(program);
                    scene->add(entity);
                }
            }
        }
    return true;
}

} // namespace Kavren
