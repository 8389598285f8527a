/*
 * Turns pass and texture nodes into a Graphviz graph, lets dot place it and copies the outcome
 * into plain values. Each item becomes a fixed-size node as large as its extent, so names and
 * ports are kept clear of each other too; the box's offset inside the extent leads back from dot's
 * position to the box. Wires are noted next to their edges before the layout and get their curve
 * points after it. If there is no context or the layout fails, the result has valid false and no
 * positions.
 */
#include "graph/GraphLayout.h"

#include "graph/GraphItems.h"

#include <QFontMetrics>
#include <graphviz/gvc.h>

#include <algorithm>
#include <cstdio>
#include <set>

namespace Kavren {

namespace {

// Room the timing after a pass name may need (" 000.0 ms").
const char* const timingRoom = " 000.0 ms";

int labelHeight(const QFontMetrics& metrics) { return metrics.height(); }

// cgraph takes char* for names and values it only reads.
void set(void* object, const char* name, const std::string& value)
{
    agsafeset(object, const_cast<char*>(name), const_cast<char*>(value.c_str()), const_cast<char*>(""));
}

std::string inches(int pixels)
{
    char text[32];
    // Graphviz takes node sizes in inches and gives positions in points, 72 to the inch. One pixel
    // thus counts as one point and positions need no scaling back; 88 pixels become 1.2222.
    std::snprintf(text, sizeof text, "%.4f", pixels / 72.0);
    return text;
}

} // namespace

QRect passNodeExtent(const QTPassNode& node, const QFontMetrics& metrics)
{
    const QRect& box = node.rect();
    // Room for the timing is kept even without a caption, so one that turns up later does not run
    // into a neighbour.
    const int label = metrics.horizontalAdvance(QString::fromStdString(node.name()) + timingRoom);
    const int top = box.y() - labelHeight(metrics);
    const int left = box.x() - 10;
    const int right = std::max(box.x() + box.width() + 10, box.x() + label);
    // Outputs run upwards from the bottom, inputs downwards from the top.
    const int bottom = box.y() + std::max(box.height(), 20 * static_cast<int>(node.inputs().size()) + 10);
    const int outputTop = box.y() + box.height() - 20 * static_cast<int>(node.getOutputs().size());
    return QRect(QPoint(left, std::min(top, outputTop)), QPoint(right, bottom));
}

QRect textureNodeExtent(const QTTextureNode& node, const QFontMetrics& metrics)
{
    const QRect& box = node.rect();
    const QRect label = textureLabelRect(node, metrics);
    // The input port sticks out on the left; the name sits on the right.
    return QRect(QPoint(box.x() - 5, std::min(box.y(), label.top())),
                 QPoint(label.right(), std::max(box.bottom(), label.bottom())));
}

GraphLayout layoutPipelineGraph(const std::vector<const QTPassNode*>& passes,
                                const std::vector<const QTTextureNode*>& textures, const QFontMetrics& metrics,
                                const QPoint& origin)
{
    GraphLayout result;
    GVC_t* context = gvContext();
    if (!context)
        return result;
    Agraph_t* graph = agopen(const_cast<char*>("pipeline"), Agdirected, nullptr);
    set(graph, "rankdir", "LR");
    set(graph, "nodesep", "0.35");
    set(graph, "ranksep", "0.6");
    set(graph, "splines", "spline");

    // Each node is the item's whole extent; the box's place inside it is the
    // offset of the box from the extent's top-left.
    struct Placed {
        Agnode_t* node;
        QPoint boxOffset;
        QSize size;
    };
    std::map<std::string, Placed> passNodes;
    std::map<std::string, Placed> textureNodes;
    auto addNode = [&](const std::string& id, const QRect& extent, const QRect& box) {
        Agnode_t* node = agnode(graph, const_cast<char*>(id.c_str()), 1);
        set(node, "shape", "box");
        set(node, "fixedsize", "true");
        set(node, "label", "");
        set(node, "width", inches(extent.width() + 8));
        set(node, "height", inches(extent.height() + 8));
        // The extent is padded by 4 pixels on each side, so the box moves by 4 as well. With an
        // extent starting 10 left of the box and 16 above it, the offset is 14, 20.
        return Placed{node, box.topLeft() - extent.topLeft() + QPoint(4, 4), extent.size() + QSize(8, 8)};
    };
    // The prefixes keep a pass and a texture of the same name apart, as agnode returns the
    // existing node for a known id.
    for (const QTPassNode* pass : passes)
        passNodes.emplace(pass->name(), addNode("p:" + pass->name(), passNodeExtent(*pass, metrics), pass->rect()));
    for (const QTTextureNode* texture : textures)
        textureNodes.emplace(texture->name(),
                             addNode("t:" + texture->name(), textureNodeExtent(*texture, metrics), texture->rect()));

    auto plainEdge = [&](Agnode_t* from, Agnode_t* to) {
        // A null name makes a new edge on each call, so two inputs reading the same texture get a
        // wire each. Without arrowheads the curve itself runs to both ends.
        Agedge_t* edge = agedge(graph, from, to, nullptr, 1);
        set(edge, "dir", "none");
        return edge;
    };
    // Passes keep their pipeline order from left to right.
    for (std::size_t i = 1; i < passes.size(); ++i) {
        // These edges only steer dot's ranking; they are not put in wires and so never reach the
        // result.
        Agedge_t* edge = plainEdge(passNodes.at(passes[i - 1]->name()).node, passNodes.at(passes[i]->name()).node);
        set(edge, "style", "invis");
        set(edge, "weight", "2");
    }
    std::vector<std::pair<Agedge_t*, LayoutWire>> wires;
    for (const QTPassNode* pass : passes) {
        Agnode_t* passNode = passNodes.at(pass->name()).node;
        for (const auto& output : pass->getOutputs()) {
            const auto texture = textureNodes.find(output->textureName());
            if (texture == textureNodes.end())
                continue;
            Agedge_t* edge = plainEdge(passNode, texture->second.node);
            set(edge, "tailport", "e");
            set(edge, "headport", "w");
            LayoutWire wire;
            wire.pass = pass->name();
            wire.port = output->textureName();
            wire.texture = texture->first;
            wires.emplace_back(edge, wire);
        }
        for (const auto& input : pass->inputs()) {
            // A texture that is not among the given nodes gets no wire.
            const auto texture = textureNodes.find(input.second->textureName());
            if (texture == textureNodes.end())
                continue;
            Agedge_t* edge = plainEdge(texture->second.node, passNode);
            set(edge, "tailport", "e");
            set(edge, "headport", "w");
            LayoutWire wire;
            wire.pass = pass->name();
            wire.port = input.first;
            wire.input = true;
            wire.texture = texture->first;
            wires.emplace_back(edge, wire);
        }
    }

    if (gvLayout(context, graph, "dot") == 0) {
        const boxf bounds = GD_bb(graph);
        // Graphviz counts y upwards from the bottom.
        auto toScreen = [&](pointf p) {
            // With bounds from 0, 0 to 300, 200 and an origin of 20, 20, the point 50, 180 lands
            // at 70, 40.
            return QPointF(origin.x() + p.x - bounds.LL.x, origin.y() + bounds.UR.y - p.y);
        };
        auto topLeftOf = [&](const Placed& placed) {
            // ND_coord is the node's centre: half the padded size leads to its corner, the 0.5
            // rounds before the cast cuts, and boxOffset leads on to the box.
            const QPointF centre = toScreen(ND_coord(placed.node));
            return QPoint(static_cast<int>(centre.x() - placed.size.width() / 2.0 + 0.5),
                          static_cast<int>(centre.y() - placed.size.height() / 2.0 + 0.5)) +
                   placed.boxOffset;
        };
        for (const auto& entry : passNodes)
            result.passes[entry.first] = topLeftOf(entry.second);
        for (const auto& entry : textureNodes)
            result.textures[entry.first] = topLeftOf(entry.second);
        for (auto& entry : wires) {
            const splines* shape = ED_spl(entry.first);
            if (!shape || shape->size < 1)
                continue;
            const bezier& curve = shape->list[0];
            // A curve holds 3n + 1 points: 4 for one segment, 7 for two.
            for (int i = 0; i < curve.size; ++i)
                entry.second.points.push_back(toScreen(curve.list[i]));
            result.wires.push_back(entry.second);
        }
        result.valid = true;
        // The layout goes first, while graph and context still exist, then the graph, then the
        // context. The result holds copies and outlives them all.
        gvFreeLayout(context, graph);
    }
    agclose(graph);
    gvFreeContext(context);
    return result;
}

} // namespace Kavren
