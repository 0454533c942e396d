#pragma once

#include "editor/EditorDocument.h"

#include <QImage>
#include <QRectF>

class QPainter;

namespace glimra {

// The smallest pixelation block: smaller ones leave faces and letters guessable.
inline constexpr int kMinimumRedactionBlock = 16;

// The box a text item takes, its background included.
QRectF editorTextBox(const EditorItem &item);
// A step badge's radius for a stroke width.
qreal editorStepRadius(qreal width);

// Draws one annotation (not a redaction) in the capture's pixel coordinates of the painter.
void paintEditorAnnotation(QPainter &painter, const EditorItem &item, int stepNumber);
// Redacts the item's box of an image in the capture's own pixels, from nothing but its pixels there.
void applyRedaction(QImage &image, const EditorItem &item);

// Replaces every pixel of the box, clipped to the image, with the mean of its block. Blocks are at
// least kMinimumRedactionBlock pixels on each side (the whole box where it is smaller): the box is
// split into equal blocks, so no thin leftover strip keeps near-original pixels.
void pixelate(QImage &image, const QRect &box, int block = kMinimumRedactionBlock);
void fillSolid(QImage &image, const QRect &box, const QColor &color);

// The capture at its own pixel size with every item in order, the crop not applied.
QImage renderEditorItems(const EditorDocument &document);
// The written picture: the same, cropped.
QImage renderEditorDocument(const EditorDocument &document);

} // namespace glimra
