#pragma once
// An image as the bytes of a PNG file, for pictures and tests that hand a server or a view a
// file's contents rather than a path.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

inline QByteArray pngBytesOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
