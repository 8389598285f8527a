#pragma once

// A layered layout of a pipeline graph from Graphviz's dot engine: passes in
// pipeline order from left to right, each texture between the pass that
// writes it and the passes that read it, no two items overlapping, and the
// wires along the splines dot computes.

#include <QPointF>
#include <QRect>
#include <map>
#include <string>
#include <vector>

class QFontMetrics;

namespace Kavren {

class QTPassNode;
class QTTextureNode;

// The area an item takes on the screen: its box, its name painted above it
// (the pass's timing after the name) and its ports straddling the edges.
QRect passNodeExtent(const QTPassNode& node, const QFontMetrics& metrics);
QRect textureNodeExtent(const QTTextureNode& node, const QFontMetrics& metrics);

struct LayoutWire {
    std::string pass;    // pass node name
    std::string port;    // input binding name, or output texture name
    bool input = false;  // texture -> pass input (else pass output -> texture)
    std::string texture; // texture node name
    // A cubic Bezier chain: start, then three points per segment.
    std::vector<QPointF> points;
};

struct GraphLayout {
    bool valid = false;
    std::map<std::string, QPoint> passes;   // top-left of each pass box
    std::map<std::string, QPoint> textures; // top-left of each texture box
    std::vector<LayoutWire> wires;
};

// Lays out the pass nodes (in pipeline order) and the texture nodes they
// read or write (only those given). `origin` is the top-left of the drawing.
GraphLayout layoutPipelineGraph(const std::vector<const QTPassNode*>& passes,
                                const std::vector<const QTTextureNode*>& textures, const QFontMetrics& metrics,
                                const QPoint& origin);

} // namespace Kavren
