// Figures a person can read: a title, panels with axes, ticks, numbers and units, legends and
// colour bars, drawn once and written as PNG (cairo, text by pango) and as SVG (vector, text as
// text). Every picture jobcore-run draws is a Figure.
//
// A figure is a column of panels that share the x axis (time, usually), or a row of panels side
// by side with an x axis each. A panel holds any of: line series, horizontal marker lines, a heat
// map of coloured cells with its colour bar, a categorical timeline, filled triangles. Its legend
// and colour bar stand to the right of the plot area, outside the data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

// Colours of lines, markers, categories and triangles: 0xRRGGBB.
using Rgb = uint32_t;

// The colour of the n-th series in the figures' categorical palette (twenty colours, then again).
Rgb SeriesColour(size_t n);

struct Axis {
    std::string label;  // with its unit: "time (s)"
    // The range shown; when min >= max, the range of the data (padded a little, lines only).
    double min = 0, max = 0;
    bool log = false;      // decades; values <= 0 are not drawn
    bool hidden = false;   // no ticks and no numbers (a timeline's categories have no scale)
    bool integer = false;  // ticks on whole numbers only (an index)
};

struct LineSeries {
    std::string name;           // in the legend; empty: not listed
    std::vector<double> x, y;   // a point per index; a value that is not finite breaks the line
    std::optional<Rgb> colour;  // default: SeriesColour of its place among the panel's lines
    bool dashed = false;
    double width = 1.5;  // pixels
};

// A horizontal line across the plot at y, labelled in the legend.
struct MarkerLine {
    double y = 0;
    std::string label;
    Rgb colour = 0x444444;
};

// Cells of colour over a rectangle of the data: column 0 at x0, row 0 at the top (at y1). Drawn
// scaled without smoothing, one flat rectangle per cell. The colour bar shows what the colours
// mean: barCells from low (first) to high (last), spread over barLow … barHigh.
struct HeatMap {
    int columns = 0, rows = 0;
    std::vector<uint32_t> cells;  // RGBA words, red in the low byte; columns × rows, row by row
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    std::vector<uint32_t> barCells;  // RGBA words, as cells
    double barLow = 0, barHigh = 1;
    std::string barLabel;
};

// Spans of time, each in one category, filling the panel's height; the legend names every
// category with its colour.
struct Timeline {
    struct Category {
        std::string name;
        Rgb colour;
    };
    struct Span {
        double from, to;
        int category;  // into categories
    };
    std::vector<Category> categories;
    std::vector<Span> spans;
};

// A filled triangle in the panel's data coordinates, drawn in the order given (the first
// underneath).
struct FilledTriangle {
    std::array<double, 6> corners;  // x0 y0 x1 y1 x2 y2
    Rgb colour;
};

struct Panel {
    Axis y;
    std::optional<Axis> x;    // side-by-side figures: the panel's own x axis
    double weight = 1;        // share of the figure's height (stacked) or width (side by side)
    bool equalScale = false;  // one data unit as long in x as in y (views of a model)
    std::vector<LineSeries> lines;
    std::vector<MarkerLine> markers;
    std::optional<HeatMap> heatMap;
    std::optional<Timeline> timeline;
    std::vector<FilledTriangle> triangles;
    std::vector<Timeline::Category> swatches;  // colours the panel uses, named in the legend
    std::vector<std::string> notes;  // lines of text in the legend column, below the legend
};

struct Figure {
    std::string title;
    Axis x;  // shared by stacked panels
    std::vector<Panel> panels;
    bool sideBySide = false;
    int width = 1000, height = 700;  // pixels of the PNG; the SVG's size in px
};

// Writes the figure as PNG, or as SVG. Throws WorkError ("cannot write PATH: reason") when the
// file cannot be written; the file is replaced whole or not at all (app/output_file.h).
void WriteFigurePng(const Figure& figure, const std::string& path);
void WriteFigureSvg(const Figure& figure, const std::string& path);

// Writes NAME.png into pngFolder and NAME.svg into svgFolder (folders that exist), and returns
// the two paths.
std::vector<std::string> WriteFigureFiles(const Figure& figure, const std::string& pngFolder,
                                          const std::string& svgFolder, const std::string& name);

// The SVG document of the figure: the same bytes for the same figure, run after run.
std::string FigureSvg(const Figure& figure);

}  // namespace app
