#pragma once
// The 19 text styles of the views. Each style keeps its family list: the design's own families
// first, then the ones this build installs (Inter for text, DejaVu Sans Mono for `mono`, Noto
// for Hebrew and Arabic). The toolkit offers weights only: no variable-font axes or features,
// so the tabular flag of the numeral styles is informational.

#include <QFont>
#include <QStringList>

#include <array>
#include <memory>

struct ItsmTextStyle {
    double size = 14;        // logical pixels
    double lineHeight = 20;  // logical pixels; the factor is lineHeight / size
    int weight = 400;        // 100 to 900
    bool display = false;    // display optical size
    bool tabular = false;    // tabular figures wanted
    QStringList families;

    double heightFactor() const { return lineHeight / size; }
    // The font at this style's pixel size and weight; `scale` is the reader's text scale.
    QFont font(double scale = 1.0) const;
    bool operator==(const ItsmTextStyle&) const = default;

    // The rule every style but `mono` is built by.
    static ItsmTextStyle make(double size, double lineHeight, int weight, bool display, bool tabular = false);
    static ItsmTextStyle lerp(const ItsmTextStyle& a, const ItsmTextStyle& b, double t);
};

struct ItsmTypography {
    ItsmTextStyle title;            // page titles, empty states
    ItsmTextStyle heading;          // card titles
    ItsmTextStyle body;             // body text, text area
    ItsmTextStyle bodyStrong;       // labels
    ItsmTextStyle button;           // standard and subtle button labels
    ItsmTextStyle buttonPrimary;
    ItsmTextStyle buttonLarge;
    ItsmTextStyle headerLabel;      // card header sender line
    ItsmTextStyle bodySmallStrong;  // band titles, inline errors
    ItsmTextStyle caption;          // captions, tooltips
    ItsmTextStyle captionStrong;    // link buttons, pills, progress
    ItsmTextStyle note;             // explanation panel
    ItsmTextStyle noteMedium;
    ItsmTextStyle bodySmall;        // list details
    ItsmTextStyle micro;            // keycaps, badges
    ItsmTextStyle numeralLarge;
    ItsmTextStyle numeral;          // quiz timer
    ItsmTextStyle numeralMedium;
    ItsmTextStyle mono;             // file names, addresses

    static std::shared_ptr<const ItsmTypography> windows();
    // The first set when both are the same; else every style interpolated.
    static std::shared_ptr<const ItsmTypography> lerp(const std::shared_ptr<const ItsmTypography>& a,
                                                      const std::shared_ptr<const ItsmTypography>& b, double t);
};

struct ItsmTextStyleEntry {
    const char* name;
    ItsmTextStyle ItsmTypography::*member;
};
// The 19 styles by name, in record order.
const std::array<ItsmTextStyleEntry, 19>& itsmTextStyles();

using ItsmTypographyPtr = std::shared_ptr<const ItsmTypography>;
