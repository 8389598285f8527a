#pragma once

// What the viewer draws: named entities, each a sequence of one or more
// meshes (several meshes animate frame by frame, one frame per draw).

#include "scene/FileCamera.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Kavren {

class Mesh;

class Entity {
public:
    Entity(const std::string& name, Mesh* mesh);
    ~Entity();
    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;

    void addFrame(Mesh* mesh);
    void clearFrames();
    // Replaces the frames by the meshes a list file names.
    std::vector<Mesh*>& loadAnimation(const std::string& listPath);
    // Draws the current frame and advances to the next.
    void draw();
    // Back to the first frame, so several renderings see the same scene.
    void resetAnimation() { m_currentFrame = 0; }
    // The frame the next draw shows: frame modulo the frame count.
    void showFrame(int frame) { m_currentFrame = m_frameCount > 0 ? frame % m_frameCount : 0; }

    const std::string& name() const { return m_name; }
    int currentFrame() const { return m_currentFrame; }
    int frameCount() const { return m_frameCount; }
    const std::vector<Mesh*>& frames() const { return m_frames; }

private:
    std::string m_name;
    int m_currentFrame = 0;
    std::vector<Mesh*> m_frames;
    int m_frameCount = 0;
};

class Scene {
public:
    explicit Scene(const std::string& name);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    void add(Entity* entity);
    // Clears colour to (0, 0, 0, 0) and depth, then draws every entity in
    // ascending name order.
    void draw();
    // At the end of a frame: every sub-mesh keeps its world matrix as the
    // previous frame's, so the next frame's motion starts from it.
    void keepWorldMatricesAsPrevious();
    void resetAnimations()
    {
        for (auto& entry : m_entities)
            entry.second->resetAnimation();
    }
    void showAnimationFrame(int frame)
    {
        for (auto& entry : m_entities)
            entry.second->showFrame(frame);
    }

    const std::string& name() const { return m_name; }
    const std::map<std::string, Entity*>& entities() const { return m_entities; }
    // The cameras of the entities' files (each entity's first frame), in
    // ascending entity name order, placed as the entity is drawn.
    std::vector<FileCamera> fileCameras() const;

private:
    std::map<std::string, Entity*> m_entities;
    std::string m_name;
};

class SceneFileLoader {
public:
    bool loadScene(const std::string& path);
    bool loadMesh(const std::string& path);
    Scene* lastScene() const { return last; }

private:
    std::string fileName;
    Scene* last = nullptr;
};

} // namespace Kavren
