#ifndef PICTURERULES_H
#define PICTURERULES_H

#include <QImage>
#include <QSize>
#include <QString>

// What a picture file may be, how it is read, and how its copy is sized and
// made fit for its writer.

// The picture at `path`, or a null image where the file is no regular file,
// cannot be decoded, or is one the toolkit would decode wrongly or only in
// part.
QImage loadPicture(const QString &path);

// `image` fitted into `box` with its aspect ratio kept, each side truncated.
QSize fittedSize(const QSize &image, const QSize &box);

// `image` without what a PNG writer refuses to store.
QImage storableAsPng(const QImage &image);

#endif
