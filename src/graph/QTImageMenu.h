#pragma once

#include <QMenu>
#include <string>

namespace Kavren {

class QTPipelineGraphWidget;

// The graph window's "image" menu: loads an image file as a texture and
// adds a texture node for it.
class QTImageMenu : public QMenu {
    Q_OBJECT
public:
    QTImageMenu(const std::string& title, QTPipelineGraphWidget* window);

public slots:
    void loadImage();

private:
    std::string title;
    QTPipelineGraphWidget* window = nullptr;
};

} // namespace Kavren
