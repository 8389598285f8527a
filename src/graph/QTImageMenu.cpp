/*
 * Offers a menu entry that loads an image file into the texture registry and puts a box for it in
 * the graph window. The path serves as file name, registry name and node name, so choosing a file
 * again replaces its texture. A file that cannot be read still gets a box, marked as missing.
 */
#include <GL/glew.h>

#include "graph/QTImageMenu.h"

#include "gpu/TextureRegistry.h"
#include "gpu/Texture.h"
#include "graph/GraphItems.h"
#include "graph/QTPipelineGraphWidget.h"
#include "platform/GLContext.h"

#include <QAction>

#include <iostream>

namespace Kavren {

QTImageMenu::QTImageMenu(const std::string& menuTitle, QTPipelineGraphWidget* graphWindow)
    : QMenu(QString::fromStdString(menuTitle), graphWindow)
    , title(menuTitle)
    , window(graphWindow)
{
    auto* action = new QAction(tr("&loadImage"), graphWindow);
    // addAction does not take ownership; the window, as the action's parent, deletes it.
    addAction(action);
    connect(action, &QAction::triggered, this, &QTImageMenu::loadImage);
}

void QTImageMenu::loadImage()
{
    const QString chosen = QTPipelineGraphWidget::chooseFile(this, "select file", "./", "Image(*.*)");
    if (chosen.isEmpty())
        return;
    const std::string path = chosen.toLocal8Bit().toStdString();
    FloatImage image;
    // The test for empty texels also guards the front() call below.
    const bool read = readImageFile(path, image) && !image.texels.empty();
    if (read) {
        // Creating the texture needs a current GL context, held for this block only.
        Platform::ScopedGLContext scope;
        TextureRegistry::instance().createTexture2D(path, image.width, image.height, GL_RGBA16F_ARB,
                                                    image.texels.front().data(), false);
    } else {
        std::cout << path << ": not an image that can be read; no texture loaded" << std::endl;
    }
    auto* node = new QTTextureNode(path);
    node->moveTo(QPoint(100, 50));
    node->setUsed();
    if (!read)
        node->setMissing();
    window->addTextureNode(node);
    window->update();
}

} // namespace Kavren
