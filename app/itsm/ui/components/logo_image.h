#pragma once
// The organisation's logo as the cards draw it: the centre square of the image, decoded at the
// drawn size straight from its bytes (a PNG a row at a time, a JPEG by its own scaling; never at
// its full size), from PNG or JPEG only, and refused when its header names more pixels than the
// cap. One decoded image per logo and size is kept and shared by every card that draws it.

#include <QByteArray>
#include <QImage>

namespace LogoImage {

// Pixels a logo's header may name; more are refused before decoding (the monogram shows).
constexpr qint64 kMaxPixels = 5000LL * 5000LL;

// The logo covering a square of `side` device pixels (the longer side cut evenly); a null image
// when the bytes are not a PNG or JPEG, name too many pixels or do not decode.
QImage coverSquare(const QByteArray& bytes, int side);

}  // namespace LogoImage
