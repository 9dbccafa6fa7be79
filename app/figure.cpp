// The figure drawn once through a small canvas (lines, polygons, text, cell images, clipping) that
// has two backends: cairo on an image surface for PNG, and an SVG writer of our own, so that the
// SVG keeps its text as <text> elements (cairo's SVG surface turns glyphs into paths) and comes
// out the same, byte for byte, run after run. Text is measured by pango for both, in the fixed
// font the figures name, so both place every label in the same spot.
#include "app/figure.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/errors.h"
#include "app/output_file.h"

namespace app {

// Colours wrap every twenty series: n = 23 gives the fourth entry, the same colour as n = 3.
Rgb SeriesColour(size_t n) {
    // Ten strong colours, then the same ten lighter.
    static constexpr Rgb kPalette[] = {0x1f77b4, 0xff7f0e, 0x2ca02c, 0xd62728, 0x9467bd,
                                       0x8c564b, 0xe377c2, 0x7f7f7f, 0xbcbd22, 0x17becf,
                                       0x8fb9da, 0xffbb78, 0x98df8a, 0xff9896, 0xc5b0d5,
                                       0xc49c94, 0xf7b6d2, 0xc7c7c7, 0xdbdb8d, 0x9edae5};
    return kPalette[n % std::size(kPalette)];
}

namespace {

// ---------------------------------------------------------------------------------------------
// Text: one font, measured by pango with hinting off, so that sizes do not depend on the surface.

constexpr const char* kFontFamily = "DejaVu Sans";

// The size is in pixels because NewLayout sets it as an absolute size.
struct Font {
    double size = 12;  // pixels
    bool bold = false;
};

// Both the shared measuring context and each CairoCanvas's own context get these same options, so
// measured extents match the drawn text. With hinting off, glyph advances do not snap to the
// device's pixel grid.
void SetUpContext(PangoContext* context) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(context, 96);
}

// The caller owns the returned layout and must release it with g_object_unref. The description is
// freed at once because the layout keeps its own copy.
PangoLayout* NewLayout(PangoContext* context, const std::string& text, Font font) {
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, kFontFamily);
    pango_font_description_set_absolute_size(description, font.size * PANGO_SCALE);
    pango_font_description_set_weight(description,
                                      font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    return layout;
}

struct TextSize {
    double width = 0, height = 0, baseline = 0;  // baseline: from the top of the line
};

// Measures with one context made on first use from the default pango cairo font map, not from any
// canvas, so the same text gets the same size in PNG and SVG. Extents are logical (the line's full
// advance and height, not its ink), converted from pango units by PANGO_SCALE.
TextSize Measure(const std::string& text, Font font) {
    // pango's shared font map is not meant for several threads at once.
    static std::mutex mutex;
    static PangoContext* context = [] {
        PangoContext* made = pango_font_map_create_context(pango_cairo_font_map_get_default());
        SetUpContext(made);
        return made;
    }();
    // The lock is taken only after the static context exists; the first call's lambda runs under
    // the language's own guard for static initialisation.
    std::lock_guard<std::mutex> lock(mutex);
    PangoLayout* layout = NewLayout(context, text, font);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const TextSize size{static_cast<double>(logical.width) / PANGO_SCALE,
                        static_cast<double>(logical.height) / PANGO_SCALE,
                        static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE};
    g_object_unref(layout);
    return size;
}

// ---------------------------------------------------------------------------------------------
// The canvas both backends implement.

struct Point {
    double x, y;
};

struct Stroke {
    Rgb colour = 0;
    double width = 1;
    bool dashed = false;
};

enum class Align { Start, Middle, End };

// Text placed by an anchor point: horizontally at its start, middle or end, vertically at the top,
// middle or bottom of its line; rotated texts turn a quarter counter-clockwise about the anchor.
struct TextPlacement {
    double x = 0, y = 0;
    Align horizontal = Align::Start, vertical = Align::Start;
    bool rotated = false;
    Rgb colour = 0x000000;
};

// The drawing operations Draw needs, in pixels with y pointing down. Every call paints over what
// came before, so callers must issue them back to front.
class Canvas {
  public:
    virtual ~Canvas() = default;
    virtual void Polyline(const std::vector<Point>& points, const Stroke& stroke) = 0;
    // A filled polygon, with its outline stroked in the same colour when `seal` (neighbouring
    // triangles then leave no seam).
    virtual void Polygon(const std::vector<Point>& points, Rgb fill, bool seal,
                         const std::optional<Stroke>& outline) = 0;
    virtual void Text(const std::string& text, Font font, const TextPlacement& placement) = 0;
    // Cells (RGBA words, red low) scaled into the rectangle without smoothing.
    virtual void Cells(double x, double y, double width, double height, int columns, int rows,
                       const std::vector<uint32_t>& cells) = 0;
    virtual void PushClip(double x, double y, double width, double height) = 0;
    virtual void PopClip() = 0;

    // The fill is never sealed; an outline, when given, is stroked around it.
    void Rectangle(double x, double y, double width, double height, Rgb fill,
                   const std::optional<Stroke>& outline = {}) {
        Polygon({{x, y}, {x + width, y}, {x + width, y + height}, {x, y + height}}, fill, false,
                outline);
    }
    // The outline of a rectangle alone.
    void Frame(double x, double y, double width, double height, const Stroke& stroke) {
        Polyline({{x, y}, {x + width, y}, {x + width, y + height}, {x, y + height}, {x, y}},
                 stroke);
    }
};

// Where the top left of a text's line lies, and its baseline, for a placement (unrotated frame).
struct PlacedText {
    double left, top, baseline;
};
// Gives the offsets of the line's top left from the anchor. With width 40, height 15 and Middle on
// both axes, left is -20 and top is -7.5, and the baseline lies the measured baseline below that
// top.
PlacedText Place(const TextSize& size, const TextPlacement& placement) {
    const auto offset = [](Align align, double length) {
        return align == Align::Start ? 0.0 : align == Align::Middle ? length / 2 : length;
    };
    const double left = -offset(placement.horizontal, size.width);
    const double top = -offset(placement.vertical, size.height);
    return {left, top, top + size.baseline};
}

// Rgb holds 0xRRGGBB, and each channel becomes cairo's 0..1 range: 0xff7f0e gives red 1.0, green
// about 0.498 and blue about 0.055.
double Red(Rgb c) {
    return ((c >> 16) & 0xff) / 255.0;
}
double Green(Rgb c) {
    return ((c >> 8) & 0xff) / 255.0;
}
double Blue(Rgb c) {
    return (c & 0xff) / 255.0;
}

// Cells as a cairo image surface (premultiplied ARGB words).
cairo_surface_t* CellSurface(int columns, int rows, const std::vector<uint32_t>& cells) {
    // cairo needs the surface flushed before its data is written directly, and marked dirty
    // afterwards so that it drops anything it has cached.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, columns, rows);
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int row = 0; row < rows; ++row) {
        // Rows start stride bytes apart, which can exceed 4 × columns, so each output row is
        // addressed by stride while the input cells are packed with columns words per row.
        auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(row) * stride);
        for (int column = 0; column < columns; ++column) {
            const uint32_t word = cells[static_cast<size_t>(row) * columns + column];
            // The input word has red in its low byte, but cairo's native ARGB32 word wants alpha
            // at the top, then red, green and blue, so red and blue trade places. Each colour
            // channel is scaled by alpha/255 because cairo's data is premultiplied: alpha 128 with
            // red 255 stores red 128.
            const uint32_t alpha = word >> 24;
            const auto premultiplied = [&](uint32_t channel) { return channel * alpha / 255; };
            out[column] = alpha << 24 | premultiplied(word & 0xff) << 16 |
                          premultiplied((word >> 8) & 0xff) << 8 |
                          premultiplied((word >> 16) & 0xff);
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

class CairoCanvas final : public Canvas {
  public:
    // The canvas draws into a cairo context owned by the caller. It owns only the pango context it
    // creates from that context, which the destructor releases.
    explicit CairoCanvas(cairo_t* cr) : cr_(cr), pango_(pango_cairo_create_context(cr)) {
        SetUpContext(pango_);
    }
    ~CairoCanvas() override { g_object_unref(pango_); }

    void Polyline(const std::vector<Point>& points, const Stroke& stroke) override {
        // Fewer than two points draw nothing, so the empty runs that PixelRuns can return vanish
        // here.
        if (points.size() < 2) return;
        cairo_move_to(cr_, points[0].x, points[0].y);
        for (size_t k = 1; k < points.size(); ++k) cairo_line_to(cr_, points[k].x, points[k].y);
        Apply(stroke);
        cairo_stroke(cr_);
        // Apply sets a dash only for dashed strokes, so the dash is cleared after each stroke;
        // otherwise every later line would inherit it.
        cairo_set_dash(cr_, nullptr, 0, 0);
    }

    void Polygon(const std::vector<Point>& points, Rgb fill, bool seal,
                 const std::optional<Stroke>& outline) override {
        cairo_move_to(cr_, points[0].x, points[0].y);
        for (size_t k = 1; k < points.size(); ++k) cairo_line_to(cr_, points[k].x, points[k].y);
        cairo_close_path(cr_);
        cairo_set_source_rgb(cr_, Red(fill), Green(fill), Blue(fill));
        // Sealing strokes the outline half a pixel wide in the fill colour, which is still the
        // source, to cover the antialiasing seams between adjacent triangles.
        if (seal) {
            cairo_fill_preserve(cr_);
            cairo_set_line_width(cr_, 0.5);
            cairo_stroke(cr_);
        } else if (outline) {
            cairo_fill_preserve(cr_);
            Apply(*outline);
            cairo_stroke(cr_);
            cairo_set_dash(cr_, nullptr, 0, 0);
        } else {
            cairo_fill(cr_);
        }
    }

    void Text(const std::string& text, Font font, const TextPlacement& placement) override {
        PangoLayout* layout = NewLayout(pango_, text, font);
        // The position comes from the shared measuring context and the glyphs from this canvas's
        // own layout. Both contexts were set up by SetUpContext, so their extents agree.
        const PlacedText at = Place(Measure(text, font), placement);
        cairo_save(cr_);
        cairo_translate(cr_, placement.x, placement.y);
        // The anchor is translated to first and the rotation is made about it, so Place's offsets
        // run along the rotated text. -π/2 turns the text a quarter counter-clockwise on a surface
        // whose y points down.
        if (placement.rotated) cairo_rotate(cr_, -M_PI / 2);
        cairo_move_to(cr_, at.left, at.top);
        cairo_set_source_rgb(cr_, Red(placement.colour), Green(placement.colour),
                             Blue(placement.colour));
        pango_cairo_show_layout(cr_, layout);
        cairo_restore(cr_);
        g_object_unref(layout);
    }

    void Cells(double x, double y, double width, double height, int columns, int rows,
               const std::vector<uint32_t>& cells) override {
        cairo_surface_t* surface = CellSurface(columns, rows, cells);
        cairo_save(cr_);
        cairo_rectangle(cr_, x, y, width, height);
        cairo_clip(cr_);
        cairo_translate(cr_, x, y);
        // Scaling by width/columns and height/rows stretches each cell to its share of the
        // rectangle, and the nearest filter keeps cell edges hard. The clip confines the paint to
        // the rectangle.
        cairo_scale(cr_, width / columns, height / rows);
        cairo_set_source_surface(cr_, surface, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
        cairo_paint(cr_);
        cairo_restore(cr_);
        cairo_surface_destroy(surface);
    }

    // Each PushClip saves the cairo state, so PopClip's restore removes exactly that clip; calls
    // must come in pairs.
    void PushClip(double x, double y, double width, double height) override {
        cairo_save(cr_);
        cairo_rectangle(cr_, x, y, width, height);
        cairo_clip(cr_);
    }
    void PopClip() override { cairo_restore(cr_); }

  private:
    // Round joins match the SVG backend's stroke-linejoin, and the dash of 6 on and 4 off matches
    // its stroke-dasharray.
    void Apply(const Stroke& stroke) {
        cairo_set_source_rgb(cr_, Red(stroke.colour), Green(stroke.colour), Blue(stroke.colour));
        cairo_set_line_width(cr_, stroke.width);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        if (stroke.dashed) {
            const double dashes[] = {6, 4};
            cairo_set_dash(cr_, dashes, 2, 0);
        }
    }

    cairo_t* cr_;
    PangoContext* pango_;
};

// ---------------------------------------------------------------------------------------------
// SVG: numbers with two decimals at most, ids numbered in drawing order.

std::string Number(double value) {
    // %.2f always prints a decimal point, so stripping trailing zeros stops there. 100 prints as
    // "100.00" and becomes "100", and 2.50 becomes "2.5". -0.001 prints as "-0.00", is cut to "-0"
    // and comes back as "0".
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string number = text;
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
    return number == "-0" ? "0" : number;
}

// Bits above the 24 colour bits are masked off, so the result is always "#" followed by six hex
// digits.
std::string Hex(Rgb colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", colour & 0xffffff);
    return text;
}

// Escapes the characters that would end a text node or a double-quoted attribute. Everything else,
// multi-byte UTF-8 included, is copied byte by byte.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// cairo's write callback for the PNG made in SvgCanvas::Cells: it appends each chunk to the
// std::string passed as closure and never reports a failure.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Standard base64: every three bytes become four digits. A final group of one byte gives two
// digits and "==", and a final group of two bytes gives three digits and "=".
std::string Base64(const std::string& bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
        out += kDigits[group >> 18];
        out += kDigits[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
    }
    return out;
}

// Formats the "x,y x,y" list of SVG's points attribute, with each number passed through Number.
std::string PointList(const std::vector<Point>& points) {
    std::string out;
    for (const Point& p : points) {
        if (!out.empty()) out += ' ';
        out += Number(p.x) + ',' + Number(p.y);
    }
    return out;
}

class SvgCanvas final : public Canvas {
  public:
    // The root element gets width, height and a matching viewBox so that user units equal pixels.
    // The font family is set once here, with sans-serif as the fallback.
    SvgCanvas(int width, int height) {
        out_ =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
            "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
            std::to_string(width) + "px\" height=\"" + std::to_string(height) +
            "px\" viewBox=\"0 0 " + std::to_string(width) + ' ' + std::to_string(height) +
            "\" font-family=\"" + kFontFamily + ", sans-serif\">\n";
    }

    // Closes any clip groups still open so the document is well-formed, then closes the root.
    std::string Finish() {
        while (open_ > 0) PopClip();
        return out_ + "</svg>\n";
    }

    void Polyline(const std::vector<Point>& points, const Stroke& stroke) override {
        if (points.size() < 2) return;
        out_ += "<polyline fill=\"none\" " + StrokeAttributes(stroke) + " points=\"" +
                PointList(points) + "\"/>\n";
    }

    void Polygon(const std::vector<Point>& points, Rgb fill, bool seal,
                 const std::optional<Stroke>& outline) override {
        std::string attributes = "fill=\"" + Hex(fill) + '"';
        if (seal)
            attributes += " stroke=\"" + Hex(fill) + "\" stroke-width=\"0.5\"";
        else if (outline)
            attributes += ' ' + StrokeAttributes(*outline);
        out_ += "<polygon " + attributes + " points=\"" + PointList(points) + "\"/>\n";
    }

    void Text(const std::string& text, Font font, const TextPlacement& placement) override {
        const PlacedText at = Place(Measure(text, font), placement);
        // The anchor says where the text belongs, so a viewer with other font metrics keeps it
        // centred or aligned; x is that anchor's place.
        const char* anchor = placement.horizontal == Align::Start    ? "start"
                             : placement.horizontal == Align::Middle ? "middle"
                                                                     : "end";
        // For Start, the left offset from Place is zero anyway. For Middle and End, x stays at the
        // anchor and text-anchor shifts the text. y is the baseline because SVG positions text by
        // its baseline.
        const double x = placement.horizontal == Align::Start ? at.left : 0.0;
        out_ += "<text x=\"" + Number(x) + "\" y=\"" + Number(at.baseline) +
                "\" transform=\"translate(" + Number(placement.x) + ' ' + Number(placement.y) +
                ')' + (placement.rotated ? " rotate(-90)" : "") + "\" font-size=\"" +
                Number(font.size) + '"' + (font.bold ? " font-weight=\"bold\"" : "") +
                " text-anchor=\"" + anchor + "\" fill=\"" + Hex(placement.colour) + "\">" +
                Escaped(text) + "</text>\n";
    }

    void Cells(double x, double y, double width, double height, int columns, int rows,
               const std::vector<uint32_t>& cells) override {
        // The cells become the same premultiplied surface the cairo backend paints, which is
        // encoded as PNG in memory and embedded as a base64 data URI. preserveAspectRatio none
        // together with pixelated rendering stretches it to the rectangle without smoothing.
        cairo_surface_t* surface = CellSurface(columns, rows, cells);
        std::string png;
        cairo_surface_write_to_png_stream(surface, AppendBytes, &png);
        cairo_surface_destroy(surface);
        out_ += "<image x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(width) +
                "\" height=\"" + Number(height) +
                "\" preserveAspectRatio=\"none\" image-rendering=\"optimizeSpeed\" "
                "style=\"image-rendering:pixelated\" xlink:href=\"data:image/png;base64," +
                Base64(png) + "\"/>\n";
    }

    void PushClip(double x, double y, double width, double height) override {
        // The ids come from a counter that is never reset, so each clip path is unique in the
        // document. The group opened here stays open until PopClip, and open_ counts how many
        // groups Finish must still close.
        const std::string id = "clip" + std::to_string(clips_++);
        out_ += "<clipPath id=\"" + id + "\"><rect x=\"" + Number(x) + "\" y=\"" + Number(y) +
                "\" width=\"" + Number(width) + "\" height=\"" + Number(height) +
                "\"/></clipPath>\n<g clip-path=\"url(#" + id + ")\">\n";
        ++open_;
    }
    void PopClip() override {
        out_ += "</g>\n";
        --open_;
    }

  private:
    static std::string StrokeAttributes(const Stroke& stroke) {
        return "stroke=\"" + Hex(stroke.colour) + "\" stroke-width=\"" + Number(stroke.width) +
               "\" stroke-linejoin=\"round\"" + (stroke.dashed ? " stroke-dasharray=\"6 4\"" : "");
    }

    std::string out_;
    int clips_ = 0, open_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Scales and ticks.

struct Range {
    double low = 0, high = 1;
    bool log = false;
};

// Maps a value to pixels linearly or, on a log range, linearly in log10; a log range needs low and
// the value above zero. from and to may run either way, which is how y grows upward. Example:
// range 0..10 onto pixels 50..450 puts 2.5 at 150.
struct Scale {
    Range range;
    double from, to;  // pixels of range.low and range.high
    double operator()(double v) const {
        if (range.log) {
            const double a = std::log10(range.low), b = std::log10(range.high);
            return from + (to - from) * (std::log10(v) - a) / (b - a);
        }
        return from + (to - from) * (v - range.low) / (range.high - range.low);
    }
};

struct Tick {
    double value;
    std::string label;
};

// A negative decimals counts as zero. Any result made only of minus signs, zeros and points, such
// as "-0.00", becomes "0".
std::string Decimal(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", std::max(0, decimals), value);
    std::string out = text;
    if (out.find_first_not_of("-0.") == std::string::npos) out = "0";
    // A typographic minus, as figures print it.
    if (out[0] == '-') out = "\u2212" + out.substr(1);
    return out;
}

// 10 to a power: as a plain number ("0.01") or with a superscript exponent ("10⁻⁶").
std::string PowerOfTen(int exponent, bool plain) {
    // Exponents 0 and 1 always print plainly, as "1" and "10". A plain negative exponent prints
    // -exponent decimals, so -2 gives "0.01", and a positive one prints none, so 3 gives "1000".
    if (plain || exponent == 0 || exponent == 1)
        return Decimal(std::pow(10.0, exponent), -exponent);
    static const char* const kSuperscripts[] = {"\u2070", "\u00b9", "\u00b2", "\u00b3", "\u2074",
                                                "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
    std::string out = "10";
    if (exponent < 0) out += "\u207b";
    // Each decimal digit of the magnitude maps to its superscript form: -6 gives "10", a
    // superscript minus and a superscript 6.
    for (char digit : std::to_string(std::abs(exponent))) out += kSuperscripts[digit - '0'];
    return out;
}

std::vector<Tick> TicksOf(const Range& range, int most, bool integer) {
    std::vector<Tick> ticks;
    if (range.log) {
        // The small tolerances keep powers of ten that sit exactly on the range ends inside the
        // tick range, even when log10 lands a hair off the integer.
        const int first = static_cast<int>(std::ceil(std::log10(range.low) - 1e-9));
        const int last = static_cast<int>(std::floor(std::log10(range.high) + 1e-9));
        // Plain numbers when every tick reads well so, powers of ten otherwise (all alike).
        const bool plain = first >= -2 && last <= 3;
        // stride thins the decades so that about most ticks remain. Range 1e-6..1e6 with most 5
        // has first -6 and last 6, so stride is (12 + 5) / 5 = 3, giving ticks at 10⁻⁶, 10⁻³, 1,
        // 10³ and 10⁶.
        const int stride = std::max(1, (last - first + most) / most);
        for (int e = first; e <= last; ++e)
            if ((e - first) % stride == 0)
                ticks.push_back({std::pow(10.0, e), PowerOfTen(e, plain)});
        if (last - first >= 2) return ticks;
        // Less than three decades: 2 and 5 times each power of ten as well.
        for (int e = first - 1; e <= last; ++e)
            for (int multiple : {2, 5}) {
                const double value = multiple * std::pow(10.0, e);
                if (value < range.low || value > range.high) continue;
                const std::string label =
                    plain ? Decimal(value, -e)
                          : std::to_string(multiple) + "\u00d7" + PowerOfTen(e, false);
                ticks.push_back({value, label});
            }
        std::sort(ticks.begin(), ticks.end(),
                  [](const Tick& a, const Tick& b) { return a.value < b.value; });
        return ticks;
    }
    // Linear ticks use the first step of 1, 2, 5 or 10 times a power of ten that is not below
    // span/most. For 0..7 with most 5, raw is 1.4, magnitude 1 and step 2, giving ticks 0, 2, 4
    // and 6.
    const double span = range.high - range.low;
    const double raw = span / std::max(1, most);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    for (double multiple : {1.0, 2.0, 5.0, 10.0})
        if (multiple * magnitude >= raw) {
            step = multiple * magnitude;
            break;
        }
    // Integer axes never step by less than 1 or by a fraction, so a step of 0.5 becomes 1.
    if (integer) step = std::max(1.0, std::round(step));
    // Just enough decimals to show the step: 0.05 gives -floor(-1.30) = 2, and any step of 1 or
    // more gives 0.
    const int decimals = static_cast<int>(std::max(0.0, -std::floor(std::log10(step) + 1e-9)));
    // k starts at the first multiple of step at or above low. The tolerances keep multiples that
    // sit on either end despite rounding.
    for (double k = std::ceil(range.low / step - 1e-9); k * step <= range.high + step * 1e-9; ++k)
        ticks.push_back({k * step, Decimal(k * step, decimals)});
    return ticks;
}

// The range an axis shows: as given, or that of the values (padded by a twentieth when padded).
Range RangeOf(const Axis& axis, std::vector<double> values, bool pad) {
    // An axis whose min is below its max is shown exactly as given; otherwise the range comes from
    // the values.
    Range range{axis.min, axis.max, axis.log};
    if (axis.min < axis.max) return range;
    double low = INFINITY, high = -INFINITY;
    // Only finite values count, and on a log axis only positive ones.
    for (double v : values)
        if (std::isfinite(v) && (!axis.log || v > 0))
            low = std::min(low, v), high = std::max(high, v);
    // With no usable value, low stays above high; the default 1..10 or 0..1 then keeps the scales
    // from dividing by zero.
    if (!(low <= high)) return axis.log ? Range{1, 10, true} : Range{0, 1, false};
    if (axis.log) {
        // A single value on a log axis widens to a decade either side (5 becomes 0.5..50), and
        // padding divides and multiplies the ends by 1.5.
        if (low == high) low /= 10, high *= 10;
        if (pad) low /= 1.5, high *= 1.5;
        return {low, high, true};
    }
    // A single value on a linear axis widens by 1 either side. Padding then adds a twentieth of
    // the span at each end, so 0..10 becomes -0.5..10.5.
    if (low == high) low -= 1, high += 1;
    if (pad) {
        const double margin = (high - low) / 20;
        low -= margin, high += margin;
    }
    return {low, high, false};
}

// ---------------------------------------------------------------------------------------------
// Layout.

const Font kTitleFont{19, true};
const Font kLabelFont{13, false};
const Font kTickFont{12, false};
const Font kLegendFont{12, false};
constexpr double kTickLength = 5;
constexpr double kSwatch = 22;
constexpr double kLegendRow = 18;
constexpr double kBarWidth = 16;

// One legend row: Line and Marker draw a short stroke, Block draws a filled swatch, and Note draws
// only its text.
struct LegendEntry {
    enum class Kind { Line, Marker, Block, Note } kind;
    std::string text;
    Rgb colour = 0;
    bool dashed = false;
};

// Entries come in a fixed order: named lines, then every marker (always dashed), timeline
// categories, swatches and notes. A line's default colour comes from its index among all lines,
// unnamed ones included, so it matches the colour DrawPanel strokes it in.
std::vector<LegendEntry> LegendOf(const Panel& panel) {
    std::vector<LegendEntry> entries;
    for (size_t k = 0; k < panel.lines.size(); ++k) {
        const LineSeries& line = panel.lines[k];
        if (!line.name.empty())
            entries.push_back({LegendEntry::Kind::Line, line.name,
                               line.colour.value_or(SeriesColour(k)), line.dashed});
    }
    for (const MarkerLine& marker : panel.markers)
        entries.push_back({LegendEntry::Kind::Marker, marker.label, marker.colour, true});
    if (panel.timeline)
        for (const auto& category : panel.timeline->categories)
            entries.push_back({LegendEntry::Kind::Block, category.name, category.colour, false});
    for (const auto& swatch : panel.swatches)
        entries.push_back({LegendEntry::Kind::Block, swatch.name, swatch.colour, false});
    for (const std::string& note : panel.notes)
        entries.push_back({LegendEntry::Kind::Note, note, 0x333333, false});
    return entries;
}

// A panel needs a legend column when it has entries or a colour bar with a range of values.
bool HasLegend(const Panel& panel) {
    return !LegendOf(panel).empty() ||
           (panel.heatMap && panel.heatMap->barLow < panel.heatMap->barHigh);
}

// How many legend rows fit beside a plot of this height, and in how many columns (three at most)
// the legend is set.
constexpr size_t kMostLegendColumns = 3;
// Rows are kLegendRow pixels each after a 4-pixel margin, with at least one: a height of 200 gives
// floor(196 / 18) = 10 rows.
size_t LegendRows(double plotHeight) {
    return static_cast<size_t>(std::max(1.0, std::floor((plotHeight - 4) / kLegendRow)));
}
// Columns are the entries divided by the rows, rounded up and clamped to one through three: 25
// entries over 10 rows need 3 columns, while 35 would need 4 but get 3.
size_t LegendColumns(size_t entries, double plotHeight) {
    const size_t rows = LegendRows(plotHeight);
    return std::clamp<size_t>((entries + rows - 1) / rows, 1, kMostLegendColumns);
}

// Notes have no swatch, so only their text counts; other entries add the swatch and its 6-pixel
// gap.
double EntryWidth(const LegendEntry& entry) {
    return (entry.kind == LegendEntry::Kind::Note ? 0 : kSwatch + 6) +
           Measure(entry.text, kLegendFont).width;
}

// The width of a panel's legend column: its colour bar with numbers and label, or its legend.
double LegendWidth(const Panel& panel, double plotHeight) {
    // Adds up the same pieces DrawLegend places: a 14-pixel margin, the bar, a tick, a 3-pixel
    // gap, the widest tick label, a 6-pixel gap, the rotated label (whose height is its on-screen
    // width) and a 10-pixel margin. The ticks use the same range and count as DrawLegend, so the
    // widest label matches.
    if (panel.heatMap && panel.heatMap->barLow < panel.heatMap->barHigh) {
        double numbers = 0;
        for (const Tick& tick :
             TicksOf({panel.heatMap->barLow, panel.heatMap->barHigh, false}, 5, false))
            numbers = std::max(numbers, Measure(tick.label, kTickFont).width);
        return 14 + kBarWidth + kTickLength + 3 + numbers + 6 +
               Measure(panel.heatMap->barLabel, kLabelFont).height + 10;
    }
    const std::vector<LegendEntry> entries = LegendOf(panel);
    // A panel with nothing to list still keeps a 16-pixel margin.
    if (entries.empty()) return 16;
    double widest = 0;
    for (const LegendEntry& entry : entries) widest = std::max(widest, EntryWidth(entry));
    // Every column is as wide as the widest entry plus a 14-pixel gap.
    return 14 + LegendColumns(entries.size(), plotHeight) * (widest + 14);
}

// What the data of a panel spans, per axis.
std::vector<double> XValues(const Panel& panel) {
    std::vector<double> xs;
    for (const LineSeries& line : panel.lines) xs.insert(xs.end(), line.x.begin(), line.x.end());
    if (panel.heatMap) xs.insert(xs.end(), {panel.heatMap->x0, panel.heatMap->x1});
    if (panel.timeline)
        for (const auto& span : panel.timeline->spans) xs.insert(xs.end(), {span.from, span.to});
    for (const FilledTriangle& t : panel.triangles)
        xs.insert(xs.end(), {t.corners[0], t.corners[2], t.corners[4]});
    return xs;
}

std::vector<double> YValues(const Panel& panel) {
    std::vector<double> ys;
    for (const LineSeries& line : panel.lines) ys.insert(ys.end(), line.y.begin(), line.y.end());
    for (const MarkerLine& marker : panel.markers) ys.push_back(marker.y);
    if (panel.heatMap) ys.insert(ys.end(), {panel.heatMap->y0, panel.heatMap->y1});
    for (const FilledTriangle& t : panel.triangles)
        ys.insert(ys.end(), {t.corners[1], t.corners[3], t.corners[5]});
    return ys;
}

// Panels of lines alone get a grid and a padded y range; heat maps, timelines and triangles cover
// the plot area and get no grid.
bool OnlyLines(const Panel& panel) {
    return !panel.heatMap && !panel.timeline && panel.triangles.empty();
}

// A hidden axis takes no room for numbers.
double TickLabelWidth(const Range& range, const Axis& axis, int most) {
    double width = 0;
    if (axis.hidden) return 0;
    for (const Tick& tick : TicksOf(range, most, axis.integer))
        width = std::max(width, Measure(tick.label, kTickFont).width);
    return width;
}

// A line's points in pixels, split where a value cannot be drawn; a run much longer than the plot
// is wide keeps, per pixel column, its first, lowest, highest and last point (the same ink).
std::vector<std::vector<Point>> PixelRuns(const LineSeries& line, const Scale& x, const Scale& y) {
    std::vector<std::vector<Point>> runs(1);
    // Points beyond the shorter of the x and y lists are ignored.
    const size_t count = std::min(line.x.size(), line.y.size());
    for (size_t k = 0; k < count; ++k) {
        const double vx = line.x[k], vy = line.y[k];
        const bool drawable = std::isfinite(vx) && std::isfinite(vy) && (!x.range.log || vx > 0) &&
                              (!y.range.log || vy > 0);
        // A value that cannot be drawn ends the current run, and a new run opens only if the
        // current one has points, so a row of such values makes one break. The last run can still
        // be left empty.
        if (!drawable) {
            if (!runs.back().empty()) runs.emplace_back();
            continue;
        }
        runs.back().push_back({x(vx), y(vy)});
    }
    const double columns = std::fabs(x.to - x.from);
    for (auto& run : runs) {
        // Only runs longer than four points per pixel column, plus four, are thinned: on a
        // 500-pixel-wide plot, runs of up to 2004 points stay whole.
        if (run.size() <= 4 * columns + 4) continue;
        std::vector<Point> kept;
        size_t start = 0;
        while (start < run.size()) {
            const double column = std::floor(run[start].x);
            size_t end = start, lowest = start, highest = start;
            // Consecutive points whose x falls in the same pixel column form one group. Lowest and
            // highest are judged by pixel y.
            while (end < run.size() && std::floor(run[end].x) == column) {
                if (run[end].y < run[lowest].y) lowest = end;
                if (run[end].y > run[highest].y) highest = end;
                ++end;
            }
            // Sorting the chosen indices keeps the points in their original order, and removing
            // duplicates keeps a point that is, say, both first and lowest from appearing twice.
            std::vector<size_t> picks = {start, lowest, highest, end - 1};
            std::sort(picks.begin(), picks.end());
            picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
            for (size_t pick : picks) kept.push_back(run[pick]);
            start = end;
        }
        run = std::move(kept);
    }
    return runs;
}

struct Box {
    double left, top, width, height;
    double right() const { return left + width; }
    double bottom() const { return top + height; }
};

// left is the plot's right edge, and the legend or colour bar starts 14 pixels beyond it.
// legendHeight can exceed the plot's own height when the legend reaches down beside panels below.
void DrawLegend(Canvas& canvas, const Panel& panel, const Box& plot, double left,
                double legendHeight) {
    double y = plot.top;
    if (panel.heatMap && panel.heatMap->barLow < panel.heatMap->barHigh &&
        !panel.heatMap->barCells.empty()) {
        const HeatMap& map = *panel.heatMap;
        const double x = left + 14;
        const int count = static_cast<int>(map.barCells.size());
        // Highest value at the top: the cells turned upside down.
        std::vector<uint32_t> column(map.barCells.rbegin(), map.barCells.rend());
        canvas.Cells(x, plot.top, kBarWidth, plot.height, 1, count, column);
        canvas.Frame(x, plot.top, kBarWidth, plot.height, {0x000000, 1, false});
        // The bar's scale runs from the plot's bottom pixel to its top, so the tick values line up
        // with the cells stretched over the full plot height.
        const Scale scale{{map.barLow, map.barHigh, false}, plot.bottom(), plot.top};
        double numbers = 0;
        for (const Tick& tick : TicksOf(scale.range, 5, false)) {
            const double at = scale(tick.value);
            canvas.Polyline({{x + kBarWidth, at}, {x + kBarWidth + kTickLength, at}},
                            {0x000000, 1, false});
            canvas.Text(tick.label, kTickFont,
                        {x + kBarWidth + kTickLength + 3, at, Align::Start, Align::Middle});
            numbers = std::max(numbers, Measure(tick.label, kTickFont).width);
        }
        // The bar label sits past the widest number, rotated and centred on the plot's height, in
        // the spot LegendWidth made room for.
        canvas.Text(map.barLabel, kLabelFont,
                    {x + kBarWidth + kTickLength + 3 + numbers + 6, plot.top + plot.height / 2,
                     Align::Middle, Align::Start, true});
        return;  // a heat map's column holds its colour bar
    }
    const std::vector<LegendEntry> entries = LegendOf(panel);
    if (entries.empty()) return;
    double widest = 0;
    for (const LegendEntry& entry : entries) widest = std::max(widest, EntryWidth(entry));
    const size_t rows = LegendRows(legendHeight);
    const size_t fits = rows * LegendColumns(entries.size(), legendHeight);
    for (size_t k = 0; k < entries.size(); ++k) {
        const LegendEntry& entry = entries[k];
        // Entries fill each column top to bottom before moving on: with 10 rows, entry 12 goes in
        // column 1, row 2.
        const double x = left + 14 + (k / rows) * (widest + 14);
        const double middle = y + (k % rows) * kLegendRow + kLegendRow / 2;
        // When the entries overflow, the last slot says how many remain: 35 entries in 10 rows and
        // 3 columns fit 30, and slot 29 reads "… and 6 more".
        if (k + 1 == fits && entries.size() > fits) {
            canvas.Text("\u2026 and " + std::to_string(entries.size() - k) + " more", kLegendFont,
                        {x, middle, Align::Start, Align::Middle});
            break;
        }
        switch (entry.kind) {
            case LegendEntry::Kind::Line:
            case LegendEntry::Kind::Marker:
                canvas.Polyline({{x, middle}, {x + kSwatch, middle}},
                                {entry.colour, 2, entry.dashed});
                break;
            case LegendEntry::Kind::Block:
                canvas.Rectangle(x, middle - 6, kSwatch, 12, entry.colour,
                                 Stroke{0x666666, 0.5, false});
                break;
            case LegendEntry::Kind::Note:
                break;
        }
        const double textX = entry.kind == LegendEntry::Kind::Note ? x : x + kSwatch + 6;
        canvas.Text(entry.text, kLegendFont, {textX, middle, Align::Start, Align::Middle});
    }
}

// Draws back to front: the white plot area and grid, then within a clip the heat map, timeline
// spans, triangles, markers and lines, then the unclipped frame, ticks, numbers and legend.
// xNumbers false leaves out the x tick numbers.
void DrawPanel(Canvas& canvas, const Panel& panel, const Box& plot, const Range& xRange,
               const Range& yRange, const Axis& xAxis, bool xNumbers, double legendHeight) {
    const Scale x{xRange, plot.left, plot.right()};
    const Scale y{yRange, plot.bottom(), plot.top};
    canvas.Rectangle(plot.left, plot.top, plot.width, plot.height, 0xffffff);
    // Asks for about one x tick per 90 pixels and one y tick per 40, never fewer than two.
    const std::vector<Tick> xTicks =
        TicksOf(xRange, std::max(2, int(plot.width / 90)), xAxis.integer);
    const std::vector<Tick> yTicks =
        panel.y.hidden ? std::vector<Tick>{}
                       : TicksOf(yRange, std::max(2, int(plot.height / 40)), panel.y.integer);
    // Grid under the data.
    const Stroke grid{0xe3e3e3, 1, false};
    if (OnlyLines(panel)) {
        for (const Tick& tick : xTicks)
            canvas.Polyline({{x(tick.value), plot.top}, {x(tick.value), plot.bottom()}}, grid);
        for (const Tick& tick : yTicks)
            canvas.Polyline({{plot.left, y(tick.value)}, {plot.right(), y(tick.value)}}, grid);
    }
    canvas.PushClip(plot.left, plot.top, plot.width, plot.height);
    if (panel.heatMap && panel.heatMap->columns > 0 && panel.heatMap->rows > 0) {
        const HeatMap& map = *panel.heatMap;
        // The map's y1 gives its top pixel because the y scale grows upward; x0..x1 and y0..y1
        // give its extent in data units.
        const double left = x(map.x0), right = x(map.x1), top = y(map.y1), bottom = y(map.y0);
        canvas.Cells(left, top, right - left, bottom - top, map.columns, map.rows, map.cells);
    }
    if (panel.timeline)
        for (const auto& span : panel.timeline->spans) {
            const double left = x(span.from), right = x(span.to);
            // Each span fills the full plot height between its x ends, in the colour of the
            // category it indexes.
            canvas.Rectangle(left, plot.top, right - left, plot.height,
                             panel.timeline->categories[span.category].colour);
        }
    for (const FilledTriangle& t : panel.triangles)
        canvas.Polygon({{x(t.corners[0]), y(t.corners[1])},
                        {x(t.corners[2]), y(t.corners[3])},
                        {x(t.corners[4]), y(t.corners[5])}},
                       t.colour, true, {});
    for (const MarkerLine& marker : panel.markers)
        canvas.Polyline({{plot.left, y(marker.y)}, {plot.right(), y(marker.y)}},
                        {marker.colour, 1.5, true});
    for (size_t k = 0; k < panel.lines.size(); ++k) {
        const LineSeries& line = panel.lines[k];
        const Stroke stroke{line.colour.value_or(SeriesColour(k)), line.width, line.dashed};
        for (const auto& run : PixelRuns(line, x, y)) {
            if (run.size() == 1) {  // a point alone: a dot
                // A lone point becomes a square of side 2 × max(1.5, width), so it stays visible
                // even for thin lines.
                const double half = std::max(1.5, stroke.width);
                canvas.Rectangle(run[0].x - half, run[0].y - half, 2 * half, 2 * half,
                                 stroke.colour);
            } else
                canvas.Polyline(run, stroke);
        }
    }
    canvas.PopClip();
    // The frame, ticks and numbers.
    canvas.Frame(plot.left, plot.top, plot.width, plot.height, {0x000000, 1, false});
    const Stroke tickStroke{0x000000, 1, false};
    for (const Tick& tick : xTicks) {
        const double at = x(tick.value);
        canvas.Polyline({{at, plot.bottom()}, {at, plot.bottom() + kTickLength}}, tickStroke);
        if (xNumbers)
            canvas.Text(tick.label, kTickFont,
                        {at, plot.bottom() + kTickLength + 2, Align::Middle, Align::Start});
    }
    for (const Tick& tick : yTicks) {
        const double at = y(tick.value);
        canvas.Polyline({{plot.left - kTickLength, at}, {plot.left, at}}, tickStroke);
        canvas.Text(tick.label, kTickFont,
                    {plot.left - kTickLength - 3, at, Align::End, Align::Middle});
    }
    DrawLegend(canvas, panel, plot, plot.right(), legendHeight);
}

// The ranges of a panel's axes; with equal scale, the narrower one widened about its middle so
// that a unit is as long across as up.
std::pair<Range, Range> RangesOf(const Panel& panel, const Axis& xAxis, const Box& plot) {
    // x is padded only for triangles, so line data reaches the plot's edges, while y is padded for
    // panels of lines alone and for triangle panels.
    Range xRange = RangeOf(xAxis, XValues(panel), false);
    Range yRange = RangeOf(panel.y, YValues(panel), OnlyLines(panel) || !panel.triangles.empty());
    // Triangle panels with an automatic x range get a twentieth of the span as margin on each
    // side.
    if (!panel.triangles.empty() && !(xAxis.min < xAxis.max)) {
        const double margin = (xRange.high - xRange.low) / 20;
        xRange.low -= margin, xRange.high += margin;
    }
    // Example: a 400 × 200 plot with x and y both 0..10 gives 40 and 20 pixels per unit. x has
    // more, so it widens to 400 / 20 = 20 units about 5, that is -5..15, and both axes then show
    // 20 pixels per unit.
    if (panel.equalScale && !xRange.log && !yRange.log) {
        const double perX = plot.width / (xRange.high - xRange.low);
        const double perY = plot.height / (yRange.high - yRange.low);
        Range& wider = perX > perY ? xRange : yRange;
        const double pixels = perX > perY ? plot.width : plot.height;
        const double units = pixels / std::min(perX, perY);
        const double middle = (wider.low + wider.high) / 2;
        wider.low = middle - units / 2, wider.high = middle + units / 2;
    }
    return {xRange, yRange};
}

// Lays out the whole figure: a title centred at the top, then either panels stacked in one column
// that share their x axis, or panels side by side, each with its own x axis. Each panel is sized
// in proportion to its weight.
void Draw(Canvas& canvas, const Figure& figure) {
    const double width = figure.width, height = figure.height;
    canvas.Rectangle(0, 0, width, height, 0xffffff);
    const TextSize title = Measure(figure.title, kTitleFont);
    canvas.Text(figure.title, kTitleFont, {width / 2, 12, Align::Middle, Align::Start});
    if (figure.panels.empty()) return;
    // Panels start 14 pixels below the title. The bottom margin holds the x ticks, their numbers
    // and the x axis label.
    const double top = 12 + title.height + 14;
    const double labelHeight = Measure("Ag", kLabelFont).height;
    const double tickHeight = Measure("0", kTickFont).height;
    const double bottomMargin = kTickLength + 2 + tickHeight + 6 + labelHeight + 10;

    // The left margin fits the numbers of the y axes and their label; each panel's own when side
    // by side, one for the column of stacked panels so that their x axes line up.
    const auto leftMargin = [&](const Panel& panel, double plotHeight) {
        const Range range = RangeOf(panel.y, YValues(panel), OnlyLines(panel));
        return 10 + labelHeight + 8 +
               TickLabelWidth(range, panel.y, std::max(2, int(plotHeight / 40))) + kTickLength + 4;
    };
    double totalWeight = 0;
    for (const Panel& panel : figure.panels) totalWeight += panel.weight;

    if (!figure.sideBySide) {
        constexpr double kGap = 16;
        // Heights are split by weight after taking away the title, the bottom margin and the gaps:
        // with 400 pixels available and weights 1 and 3, the panels get 100 and 300.
        const double available = height - top - bottomMargin - kGap * (figure.panels.size() - 1);
        std::vector<double> heights, legendHeights;
        for (const Panel& panel : figure.panels)
            heights.push_back(available * panel.weight / totalWeight);
        // A legend may reach down beside the panels below that have none of their own.
        for (size_t k = 0; k < figure.panels.size(); ++k) {
            // Example: for three panels 100 pixels high with a legend only on the first, that
            // legend may use 100 + 16 + 100 + 16 + 100 = 332 pixels.
            double reach = heights[k];
            for (size_t below = k + 1; below < figure.panels.size(); ++below) {
                if (HasLegend(figure.panels[below])) break;
                reach += kGap + heights[below];
            }
            legendHeights.push_back(reach);
        }
        double left = 0, legend = 0;
        for (size_t k = 0; k < figure.panels.size(); ++k) {
            // The largest left margin and the largest legend width over all panels are used, so
            // every plot has the same left and right edges.
            left = std::max(left, leftMargin(figure.panels[k], heights[k]));
            legend = std::max(legend, LegendWidth(figure.panels[k], legendHeights[k]));
        }
        const double plotWidth = width - left - legend - 10;
        // Stacked panels share the x range of them all.
        std::vector<double> xs;
        for (const Panel& panel : figure.panels) {
            const auto values = XValues(panel);
            xs.insert(xs.end(), values.begin(), values.end());
        }
        double y = top;
        for (size_t k = 0; k < figure.panels.size(); ++k) {
            const Panel& panel = figure.panels[k];
            const Box plot{left, y, plotWidth, heights[k]};
            auto [xRange, yRange] = RangesOf(panel, figure.x, plot);
            // When the figure gives no x range, each panel's x range is replaced by the range of
            // all panels' x values, so stacked axes agree.
            if (!(figure.x.min < figure.x.max)) xRange = RangeOf(figure.x, xs, false);
            const bool last = k + 1 == figure.panels.size();
            // Only the last panel prints x numbers. Each panel's y label is then drawn rotated at
            // x 10, centred on its plot.
            DrawPanel(canvas, panel, plot, xRange, yRange, figure.x, last, legendHeights[k]);
            canvas.Text(panel.y.label, kLabelFont,
                        {10, plot.top + plot.height / 2, Align::Middle, Align::Start, true});
            y += plot.height + kGap;
        }
        // One x label serves the whole column, centred under the plots at the figure's bottom
        // edge.
        canvas.Text(figure.x.label, kLabelFont,
                    {left + plotWidth / 2, height - 10, Align::Middle, Align::End});
        return;
    }

    double x = 0;
    const double plotHeight = height - top - bottomMargin;
    for (const Panel& panel : figure.panels) {
        // Each panel gets its weight's share of the full width, from which its left margin, its
        // legend and 10 pixels on the right are taken.
        const double share = width * panel.weight / totalWeight;
        // A panel's own x axis takes the place of the figure's.
        const Axis& xAxis = panel.x ? *panel.x : figure.x;
        const double left = leftMargin(panel, plotHeight), legend = LegendWidth(panel, plotHeight);
        const Box plot{x + left, top, share - left - legend - 10, plotHeight};
        const auto [xRange, yRange] = RangesOf(panel, xAxis, plot);
        DrawPanel(canvas, panel, plot, xRange, yRange, xAxis, true, plot.height);
        canvas.Text(panel.y.label, kLabelFont,
                    {x + 10, plot.top + plot.height / 2, Align::Middle, Align::Start, true});
        canvas.Text(xAxis.label, kLabelFont,
                    {plot.left + plot.width / 2, height - 10, Align::Middle, Align::End});
        x += share;
    }
}

// cairo's write callback for the PNG file: a failed write on the stream returns
// CAIRO_STATUS_WRITE_ERROR, which WriteFigurePng checks.
cairo_status_t WriteToStream(void* closure, const unsigned char* data, unsigned int length) {
    auto* stream = static_cast<std::ostream*>(closure);
    return stream->write(reinterpret_cast<const char*>(data), length) ? CAIRO_STATUS_SUCCESS
                                                                      : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

void WriteFigurePng(const Figure& figure, const std::string& path) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, figure.width, figure.height);
    cairo_t* cr = cairo_create(surface);
    {
        CairoCanvas canvas(cr);
        Draw(canvas, figure);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // Errors in cairo stay set on the surface, so one check after drawing catches a failure
    // anywhere in Draw, and the output file is opened only once drawing has succeeded.
    const cairo_status_t drawn = cairo_surface_status(surface);
    if (drawn != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw WorkError("cannot write " + path + ": " + cairo_status_to_string(drawn));
    }
    OutputFile file(path);
    const cairo_status_t written =
        cairo_surface_write_to_png_stream(surface, WriteToStream, &file.stream());
    cairo_surface_destroy(surface);
    // WRITE_ERROR comes from WriteToStream, meaning the stream itself failed, so it is reported
    // without a cairo message; any other status carries cairo's own text.
    if (written == CAIRO_STATUS_WRITE_ERROR) file.Fail();
    if (written != CAIRO_STATUS_SUCCESS) file.Fail(cairo_status_to_string(written));
    file.Commit();
}

// Builds the SVG text in memory by running the same Draw that the PNG uses.
std::string FigureSvg(const Figure& figure) {
    SvgCanvas canvas(figure.width, figure.height);
    Draw(canvas, figure);
    return canvas.Finish();
}

void WriteFigureSvg(const Figure& figure, const std::string& path) {
    // The whole document is built before the output file is opened.
    const std::string svg = FigureSvg(figure);
    OutputFile file(path);
    if (!file.stream().write(svg.data(), static_cast<std::streamsize>(svg.size()))) file.Fail();
    file.Commit();
}

// Each path is the folder joined with the name plus .png or .svg. The PNG is written first, so if
// it throws, the SVG is never attempted; the two paths come back in that order.
std::vector<std::string> WriteFigureFiles(const Figure& figure, const std::string& pngFolder,
                                          const std::string& svgFolder, const std::string& name) {
    const std::string png = (std::filesystem::path(pngFolder) / (name + ".png")).string();
    const std::string svg = (std::filesystem::path(svgFolder) / (name + ".svg")).string();
    WriteFigurePng(figure, png);
    WriteFigureSvg(figure, svg);
    return {png, svg};
}

}  // namespace app
