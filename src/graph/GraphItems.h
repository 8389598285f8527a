#pragma once

// The boxes of a pipeline graph: texture nodes, pass nodes and the ports on
// a pass node's edges. Plain classes painted through a QPainter; the graph
// window owns them and turns mouse actions into calls on them.

#include <QColor>
#include <QPoint>
#include <QRect>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QFontMetrics;
class QPainter;

namespace Kavren {

class BasePass;

class QTBaseWidget {
public:
    virtual ~QTBaseWidget() = default;
    virtual void moveTo(const QPoint& point);
    virtual void draw(QPainter& painter);

    const QRect& rect() const { return m_rect; }
    const QColor& color() const { return m_color; }

protected:
    QColor m_color = Qt::red;
    QRect m_rect;
};

class GraphNode {
public:
    explicit GraphNode(const std::string& name)
        : m_name(name)
    {
    }
    const std::string& name() const { return m_name; }

protected:
    std::string m_name;
};

class QTGraphNode : public QTBaseWidget, public GraphNode {
public:
    explicit QTGraphNode(const std::string& name)
        : GraphNode(name)
    {
    }
};

class QTTextureNode : public QTGraphNode {
public:
    explicit QTTextureNode(const std::string& name);
    void draw(QPainter& painter) override;
    void setUsed() { used = true; }
    bool isUsed() const { return used; }
    // A box for a file that gave no texture: outlined in red, so it is not
    // taken for a loaded one.
    void setMissing() { missing = true; }
    bool isMissing() const { return missing; }

private:
    bool used = false;
    bool missing = false;
};

class QTPassTextureInputAttribute : public QTBaseWidget {
public:
    explicit QTPassTextureInputAttribute(const std::string& inputName);
    const std::string& textureName() const { return m_textureName; }
    void setTextureName(const std::string& name) { m_textureName = name; }
    const std::string& inputName() const { return m_inputName; }

private:
    std::string m_textureName;
    std::string m_inputName;
};

class QTPassTextureOutputAttribute : public QTBaseWidget {
public:
    explicit QTPassTextureOutputAttribute(const std::string& textureName);
    const std::string& textureName() const { return m_textureName; }

private:
    std::string m_textureName;
};

class QTPassNode : public QTGraphNode {
public:
    using Inputs = std::map<std::string, std::unique_ptr<QTPassTextureInputAttribute>>;
    using Outputs = std::vector<std::unique_ptr<QTPassTextureOutputAttribute>>;

    explicit QTPassNode(const std::string& name);
    void moveTo(const QPoint& point) override;
    void draw(QPainter& painter) override;

    // Takes the pass's name and builds one port per input binding and per
    // output of the GPU program of that name.
    void setPass(BasePass* pass);
    // Shows the input wired to the texture and binds it in the GPU program.
    void connectInput(const std::string& inputName, const std::string& textureName);

    BasePass* pass() const { return m_pass; }
    // "compute" or "mip chain" for those kinds of pass, else null.
    const char* kindLabel() const { return kind; }
    const Inputs& inputs() const { return m_inputs; }
    const Outputs& getOutputs() const { return outputs; }
    QTPassTextureInputAttribute* input(const std::string& inputName) const;
    // Shows each input wired to the texture its program reads now.
    void refreshInputs();
    // Why the pass cannot render (empty when it can): the box is then
    // hatched and carries a warning badge.
    void setProblem(const std::string& reason) { m_problem = reason; }
    const std::string& problem() const { return m_problem; }
    // Painted after the name, e.g. the pass's median time " 12.4 ms".
    void setCaption(const std::string& text) { m_caption = text; }
    const std::string& caption() const { return m_caption; }

private:
    BasePass* m_pass = nullptr;
    const char* kind = nullptr;
    std::string m_problem;
    std::string m_caption;
    Inputs m_inputs;
    Outputs outputs;
};

// A text colour for labels painted on the window's light background: the
// colour itself, darkened until it reads (contrast 4.5 : 1 or more).
QColor labelColor(const QColor& colour);
double contrastRatio(const QColor& a, const QColor& b);
// Where a texture's name is painted: right of its box, centred on it.
QRect textureLabelRect(const QTTextureNode& node, const QFontMetrics& metrics);

// Strict inside test of picking: the box's top row and left column do not
// count, its right and bottom edge pixels do.
bool insideBox(const QRect& box, const QPoint& point);

} // namespace Kavren
