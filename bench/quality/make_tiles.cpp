// Makes the quality harness's tile set: six 256 x 256 tiles of each kind a map maker feeds the
// encoder. Photos are cut from Debian's xplanet-images; relief, drawn, flat-colour, scanned and
// street maps are drawn here from fixed seeds. The set in the repository is this program's
// output; run it again only to change the set:
//
//     tessellor-quality-tiles bench/quality/tiles [/usr/share/xplanet/images]
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Tile width and height in pixels. Noise origins, street plans and label margins are written
// against it, and Enlarged divides it by 8, so a new value should stay a multiple of 8.
constexpr int kSide = 256;
// Each place table in main has exactly this many entries, and every maker takes an index from 0 to
// 5.
constexpr int kPerKind = 6;

// Smooth fractal noise over the plane: value noise on a hashed lattice, octaves halving in size.
class Terrain {
public:
    Terrain(std::uint32_t seed, double scale, int octaves) : seed_(seed), scale_(scale), octaves_(octaves) {}

    // Each octave doubles the frequency and halves the amplitude. Dividing by the summed
    // amplitudes keeps the range independent of the octave count: two octaves sum to at most 1.5
    // and are divided by 1.5. At least one octave is needed, otherwise this divides zero by zero.
    double Height(double x, double y) const {
        double sum = 0, amplitude = 1, frequency = 1 / scale_, total = 0;
        for (int o = 0; o < octaves_; ++o) {
            sum += amplitude * Value(x * frequency, y * frequency, std::uint32_t(o));
            total += amplitude;
            amplitude *= 0.5, frequency *= 2;
        }
        return sum / total;  // about -1 .. 1
    }

private:
    // Hashes a lattice point to a fixed value, so neighbouring cells agree on their shared corners
    // without storing a table. The arithmetic is unsigned on purpose: negative coordinates convert
    // and products wrap in a defined way.
    double Lattice(int x, int y, std::uint32_t octave) const {
        std::uint32_t h = seed_ * 0x9E3779B1u ^ std::uint32_t(x) * 0x85EBCA77u ^ std::uint32_t(y) * 0xC2B2AE3Du ^
                          octave * 0x27D4EB2Fu;
        h ^= h >> 15, h *= 0x2C1B3C6Du, h ^= h >> 12, h *= 0x297A2D39u, h ^= h >> 15;
        // Maps the 32-bit hash to -1 up to just below 1: 0 gives -1 and 2147483648 gives 0.
        return double(h) / 2147483648.0 - 1;
    }
    double Value(double x, double y, std::uint32_t octave) const {
        // Floor, not truncation, keeps the fractions within 0..1 for negative coordinates: x =
        // -0.25 gives x0 = -1 and a fraction of 0.75, which the smoothing turns into about 0.84.
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        // The curve has zero slope at 0 and 1, so adjoining cells meet without a visible crease.
        const auto smooth = [](double t) { return t * t * (3 - 2 * t); };
        const double fx = smooth(x - x0), fy = smooth(y - y0);
        const double top = Lattice(x0, y0, octave) * (1 - fx) + Lattice(x0 + 1, y0, octave) * fx;
        const double bottom = Lattice(x0, y0 + 1, octave) * (1 - fx) + Lattice(x0 + 1, y0 + 1, octave) * fx;
        return top * (1 - fy) + bottom * fy;
    }
    std::uint32_t seed_;
    double scale_;
    int octaves_;
};

struct Rgb {
    double r, g, b;
};

// Does not clamp t; a value outside 0..1 extrapolates past the two colours, so callers limit it
// themselves.
Rgb Mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Rounds and clamps each channel, which lets callers overshoot. Bright slopes in Relief and the
// grain in Scanned can both leave 0..255.
QRgb ToQRgb(Rgb c) {
    const auto clamp = [](double v) { return int(std::lround(std::clamp(v, 0.0, 255.0))); };
    return qRgb(clamp(c.r), clamp(c.g), clamp(c.b));
}

// A colour ramp over heights 0..1.
Rgb Ramp(const std::vector<std::pair<double, Rgb>>& stops, double t) {
    // The stops must be non-empty and in ascending order. Values outside them take the nearest end
    // colour. In kHypsometric, 0.35 lies halfway between 0.25 and 0.45 and gives (199, 208, 135).
    if (t <= stops.front().first) return stops.front().second;
    for (std::size_t i = 1; i < stops.size(); ++i)
        if (t <= stops[i].first)
            return Mix(stops[i - 1].second, stops[i].second,
                       (t - stops[i - 1].first) / (stops[i].first - stops[i - 1].first));
    return stops.back().second;
}

const std::vector<std::pair<double, Rgb>> kHypsometric = {{0.00, {112, 160, 96}},  {0.25, {168, 196, 120}},
                                                          {0.45, {230, 220, 150}}, {0.65, {200, 160, 110}},
                                                          {0.85, {150, 120, 100}}, {1.00, {250, 250, 250}}};

// Heights of a tile (one more row and column for the slopes), water below `sea`.
struct HeightField {
    // Row by row, kSide + 1 values a row, 66,049 in all. MakeHeights must append them in the order
    // that at() reads them.
    std::vector<double> h;
    // Valid for x and y from 0 to kSide inclusive; nothing checks the range.
    double at(int x, int y) const { return h[std::size_t(y) * (kSide + 1) + std::size_t(x)]; }
};

// The origin picks which part of the endless noise plane the tile shows, one noise unit a pixel.
// Both loops run to kSide inclusive to fill the extra row and column.
HeightField MakeHeights(const Terrain& terrain, double originX, double originY) {
    HeightField field;
    for (int y = 0; y <= kSide; ++y)
        for (int x = 0; x <= kSide; ++x) field.h.push_back(terrain.Height(originX + x, originY + y));
    return field;
}

// Lambert shading from the north-west, 1 on flat ground.
double Shade(const HeightField& f, int x, int y, double relief) {
    // Reads the neighbours to the right and below, so x and y may go no further than kSide - 1.
    // `relief` exaggerates the height differences before the slope is taken.
    const double dx = (f.at(x + 1, y) - f.at(x, y)) * relief, dy = (f.at(x, y + 1) - f.at(x, y)) * relief;
    const double nx = -dx, ny = -dy, nz = 1, length = std::sqrt(nx * nx + ny * ny + nz * nz);
    // The light vector has length 1 and points up and left, as y grows downwards. Dividing by lz
    // makes flat ground 1, so slopes facing the light exceed it: dx = 1, dy = 0 gives about 1.21,
    // and the ceiling is about 1.41. Slopes turned away stop at 0.
    const double lx = -0.5, ly = -0.5, lz = 0.7071;
    return std::max(0.0, (nx * lx + ny * ly + nz * lz) / length) / lz;
}

// Shaded relief: hypsometric tints or plain grey, and water below sea level.
QImage Relief(std::uint32_t seed, double scale, double relief, double sea, bool grey) {
    const Terrain terrain(seed, scale, 7);
    // Scaling the origin by the seed moves each tile to another part of the plane, in addition to
    // the seed changing the noise itself.
    const HeightField f = MakeHeights(terrain, seed * 311.0, seed * 173.0);
    QImage image(kSide, kSide, QImage::Format_RGB32);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // Water is tested first, so grey tiles get blue water too, and it ignores the shade.
            // Its colour reaches the darkest blue 0.25 below `sea`. In grey tiles flat ground
            // lands at 0.75 of the way from dark to light, leaving room for brighter slopes; the
            // clamp catches the brightest ones.
            const double h = f.at(x, y), shade = Shade(f, x, y, relief);
            Rgb c;
            if (h < sea)
                c = Mix({150, 190, 225}, {70, 110, 170}, std::min(1.0, (sea - h) * 4));
            else if (grey)
                c = Mix({30, 30, 30}, {245, 245, 245}, std::clamp(shade * 0.75, 0.0, 1.0));
            else {
                // Stretches the heights from `sea` to 0.8 over the whole ramp, so `sea` must stay
                // below 0.8. With sea = -0.1, a height of 0.35 becomes 0.5. Anything above 0.8
                // gets the last colour.
                const Rgb tint = Ramp(kHypsometric, (h - sea) / (0.8 - sea));
                // Flat ground keeps its tint unchanged, and full shadow still keeps 55 percent of
                // it, so no slope turns black.
                c = {tint.r * (0.55 + 0.45 * shade), tint.g * (0.55 + 0.45 * shade), tint.b * (0.55 + 0.45 * shade)};
            }
            image.setPixel(x, y, ToQRgb(c));
        }
    return image;
}

QFont Font(int pixels, bool bold = false, bool italic = false) {
    // Qt substitutes another family when this one is not installed, so the lettering in the tiles
    // depends on the machine's fonts. The size is set in pixels to keep it independent of the
    // screen resolution.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

// Text with a halo in the map's background colour, as map labels are set.
void Label(QPainter& p, QPointF at, const QString& text, const QFont& font, QColor ink, QColor halo) {
    // `at` is the left end of the baseline. The halo must be drawn first: its 3 pixel stroke is
    // centred on the outline, and the filled text then covers the inner half, leaving 1.5 pixels
    // around the letters. The painter is left with no pen and the ink as brush, so callers set
    // both again before drawing shapes.
    QPainterPath path;
    path.addText(at, font, text);
    p.setPen(QPen(halo, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(path);
}

// Some names hold non-ASCII letters, which is why every use goes through QString::fromUtf8.
const char* const kNames[] = {"Altdorf", "Bergheim", "Steinach", "Mühlbach", "Wald",   "Rotenfels", "Kirchberg",
                              "Seeburg", "Hohenau",  "Talheim",  "Lindau",   "Eschen", "Grünau",    "Felsen"};

// Contour lines of a height field, every `step`, each fifth one bolder.
void Contours(QPainter& p, const HeightField& f, double step, QColor colour) {
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // Corner heights clockwise from the top left, in the same order as `corner` below, so
            // that edge e runs from corner e to corner (e + 1) % 4 in both.
            const double c[4] = {f.at(x, y), f.at(x + 1, y), f.at(x + 1, y + 1), f.at(x, y + 1)};
            const double low = *std::min_element(c, c + 4), high = *std::max_element(c, c + 4);
            // Visits just the levels that fall inside this cell. With a step of 0.06, heights from
            // 0.05 to 0.13 give 0.06 and 0.12. A flat cell has low equal to high and draws
            // nothing.
            for (double level = std::ceil(low / step) * step; level < high; level += step) {
                const QPointF corner[4] = {
                    {double(x), double(y)}, {x + 1.0, double(y)}, {x + 1.0, y + 1.0}, {double(x), y + 1.0}};
                std::vector<QPointF> cut;
                for (int e = 0; e < 4; ++e) {
                    const double a = c[e], b = c[(e + 1) % 4];
                    // A corner exactly on the level counts as above it. Going round the closed
                    // cell, the side therefore changes an even number of times, giving 0, 2 or 4
                    // cuts. It also means a and b differ here, so the division below cannot be by
                    // zero.
                    if ((a < level) != (b < level)) {
                        // Linear position of the crossing along the edge: a = 0.05, b = 0.13 and
                        // level 0.06 give t = 0.125.
                        const double t = (level - a) / (b - a);
                        cut.push_back(corner[e] + (corner[(e + 1) % 4] - corner[e]) * t);
                    }
                }
                // Rounding recovers the whole number of steps, since repeated addition leaves
                // small errors in `level`. At a step of 0.06 the level 0.30 is number 5 and gets
                // the bolder line.
                const bool index = std::lround(level / step) % 5 == 0;
                p.setPen(QPen(colour, index ? 1.3 : 0.7));
                // Cuts are joined in pairs in edge order; a saddle cell with four cuts gets two
                // separate lines. Writing i + 1 on the left avoids unsigned wraparound when there
                // are no cuts.
                for (std::size_t i = 0; i + 1 < cut.size(); i += 2) p.drawLine(cut[i], cut[i + 1]);
            }
        }
}

// A wandering curve across the tile.
QPainterPath Wander(std::mt19937& random, int points) {
    std::uniform_real_distribution<double> at(0, kSide), turn(-0.6, 0.6);
    QPainterPath path;
    // Starts on the top edge heading roughly downwards, as 1.57 is a quarter turn and y grows
    // down.
    QPointF p(at(random), 0);
    double angle = 1.57 + turn(random);
    // Half the time the start moves to the left edge, heading roughly right. The draws for the top
    // start have been used by then in either case.
    if (random() % 2) p = QPointF(0, at(random)), angle = turn(random);
    path.moveTo(p);
    // Each piece is 28 pixels long, so 10 pieces make about 280, enough to cross the tile if the
    // curve stays fairly straight. The turns add up, so it may also bend back or leave the tile.
    for (int i = 0; i < points; ++i) {
        angle += turn(random);
        const QPointF next = p + QPointF(std::cos(angle), std::sin(angle)) * 28;
        // The control point lies halfway along but 0.3 radians off the direction, which bows every
        // piece slightly.
        path.quadTo(p + QPointF(std::cos(angle - 0.3), std::sin(angle - 0.3)) * 14, next);
        p = next;
    }
    return path;
}

// A topographic map: layer tints, contours, forest, rivers, roads and names.
QImage Topographic(std::uint32_t seed) {
    std::mt19937 random(seed);
    const Terrain terrain(seed, 160, 5);
    const HeightField f = MakeHeights(terrain, seed * 97.0, seed * 57.0);
    QImage image(kSide, kSide, QImage::Format_RGB32);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // Layer tints in steps of the contour interval's fifth line.
            const double h = std::floor((f.at(x, y) + 0.6) / 0.25) * 0.25;
            // Blends 45 percent of the tint into the paper colour so lines and names stay
            // readable. A height of 0.1 is stepped to 0.5 and looked up at about 0.42; heights
            // below -0.6 go negative and take the first ramp colour.
            image.setPixel(x, y, ToQRgb(Mix({250, 248, 240}, Ramp(kHypsometric, h / 1.2), 0.45)));
        }
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Another seed keeps the forest outline independent of the heights.
    const Terrain forest(seed + 1000, 50, 2);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            if (forest.Height(x, y) > 0.15) {
                // Darkens what is there instead of replacing it, so the layer tints show through
                // the forest: (240, 240, 200) becomes (180, 236, 150). This has to come before the
                // contours, rivers and roads, or they would be tinted as well.
                const QRgb under = image.pixel(x, y);
                image.setPixel(
                    x, y, qRgb(qRed(under) * 3 / 4, std::min(255, qGreen(under) * 9 / 10 + 20), qBlue(under) * 3 / 4));
            }
    Contours(p, f, 0.06, QColor(160, 110, 60));
    // The wandering paths are open; with a brush set, drawPath would fill the area they enclose.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(60, 120, 200), 1.6));
    p.drawPath(Wander(random, 12));
    for (int road = 0; road < 3; ++road) {
        const QPainterPath path = Wander(random, 10);
        const bool main = road == 0;
        // A wide dark stroke, then a narrower coloured one on top, leaves an edge on both sides:
        // 0.75 pixels for the main road, 0.6 for the others. Each road is finished before the
        // next, so a later one crosses over an earlier one.
        p.setPen(QPen(QColor(40, 40, 40), main ? 4.5 : 3, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(path);
        p.setPen(QPen(main ? QColor(240, 80, 60) : QColor(255, 230, 110), main ? 3 : 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(path);
    }
    // The larger margin at the right and bottom, up to 196 of 256, leaves room for the text to the
    // right of the dot.
    std::uniform_real_distribution<double> at(20, kSide - 60);
    for (int i = 0; i < 3; ++i) {
        const QPointF place(at(random), at(random));
        // Set again on every pass because Label changes the brush.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(place, 2.5, 2.5);
        Label(p, place + QPointF(5, -4), QString::fromUtf8(kNames[random() % std::size(kNames)]), Font(11, i == 0),
              Qt::black, QColor(250, 248, 240));
    }
    Label(p, {at(random), at(random)}, QString::number(400 + random() % 2000), Font(9), QColor(120, 70, 30),
          QColor(250, 248, 240));
    return image;
}

// A flat-colour map of regions with borders and names, drawn at four times the size and
// averaged down unless `aliased`, when it keeps only its few flat colours.
QImage FlatMap(std::uint32_t seed, bool aliased, int regions) {
    std::mt19937 random(seed);
    const QColor fills[] = {{246, 214, 156}, {203, 230, 163}, {250, 190, 190}, {190, 210, 245},
                            {232, 200, 240}, {255, 240, 150}, {200, 240, 230}, {240, 220, 200}};
    const QColor sea(160, 200, 235), border(90, 90, 90);
    // Aliased maps are drawn at tile size with no averaging. The others are drawn at 1024 x 1024
    // and reduced, which blends colours along the borders.
    const int scale = aliased ? 1 : 4, side = kSide * scale;
    // Centres may lie up to 40 pixels outside the tile, so regions can run off its edges.
    std::uniform_real_distribution<double> at(-40, kSide + 40);
    std::vector<QPointF> centres;
    for (int i = 0; i < regions; ++i) centres.emplace_back(at(random), at(random));
    const Terrain coast(seed, 90, 4);
    QImage big(side, side, QImage::Format_RGB32);
    // The region index of each pixel, or -1 for sea. It is filled completely before any colouring,
    // because the border test looks at pixels to the right and below.
    std::vector<int> owner(std::size_t(side) * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Pixel centre in tile coordinates, which keeps the shapes the same at either scale.
            // At scale 4 the first pixel lies at 0.125 and the last at 255.875.
            const double px = (x + 0.5) / scale, py = (y + 0.5) / scale;
            int best = 0;
            double bestDistance = 1e30;
            // The nearest centre wins, so regions are Voronoi cells; on a tie the lower index
            // stays. This runs for every pixel and region, up to 21 regions over about a million
            // pixels.
            for (int i = 0; i < regions; ++i) {
                const double dx = px - centres[std::size_t(i)].x(), dy = py - centres[std::size_t(i)].y();
                if (dx * dx + dy * dy < bestDistance) bestDistance = dx * dx + dy * dy, best = i;
            }
            owner[std::size_t(y) * side + std::size_t(x)] = coast.Height(px, py) < -0.12 ? -1 : best;
        }
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int o = owner[std::size_t(y) * side + std::size_t(x)];
            bool edge = false;
            // Looking `scale` pixels ahead makes borders 4 pixels wide in the large drawing, about
            // one after reduction. Since it looks only right and down, the line lies on the left
            // or upper side of a boundary.
            for (int d = 1; d <= scale && !edge; ++d) {
                if (x + d < side) edge |= owner[std::size_t(y) * side + std::size_t(x + d)] != o;
                if (y + d < side) edge |= owner[std::size_t(y + d) * side + std::size_t(x)] != o;
            }
            // The min keeps the look at the row below inside the picture on the last row.
            const QColor c = edge ? (o < 0 || owner[std::size_t(std::min(y + 1, side - 1)) * side + std::size_t(x)] < 0
                                         ? QColor(70, 120, 180)
                                         : border)
                                  : (o < 0 ? sea : fills[std::size_t(o) % std::size(fills)]);
            big.setPixel(x, y, c.rgb());
        }
    QImage image = aliased ? big : big.scaled(kSide, kSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Names go on after the reduction, at final size. Aliased maps get none, since smoothed
    // letters would add shades beyond their eight fills, the sea and two line colours.
    if (!aliased) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        for (int i = 0; i < regions; ++i) {
            const QPointF c = centres[std::size_t(i)];
            // Skips names whose centre is too close to an edge for the text. It comes before the
            // random draws, so a skipped region uses none.
            if (c.x() < 10 || c.y() < 20 || c.x() > kSide - 60 || c.y() > kSide - 10) continue;
            p.setPen(QColor(50, 50, 50));
            p.setFont(Font(10 + int(random() % 4), false, random() % 3 == 0));
            p.drawText(c - QPointF(20, 0), QString::fromUtf8(kNames[random() % std::size(kNames)]).toUpper());
        }
    }
    return image;
}

// A paper map as a scanner sees it: the drawing softened, on off-white paper, with grain.
QImage Scanned(const QImage& drawing, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> grain(0, 3.5);
    const Terrain paper(seed, 30, 3);
    QImage image(kSide, kSide, QImage::Format_RGB32);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // Weights of 4 in the middle, 2 beside and 1 at the corners, 16 in all. Clamping
            // repeats the edge pixels, so the total is the same at the rim. The drawing must be
            // kSide square.
            Rgb sum{0, 0, 0};
            double weight = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const QRgb c = drawing.pixel(std::clamp(x + dx, 0, kSide - 1), std::clamp(y + dy, 0, kSide - 1));
                    const double w = (dx == 0 ? 2 : 1) * (dy == 0 ? 2 : 1);
                    sum = {sum.r + w * qRed(c), sum.g + w * qGreen(c), sum.b + w * qBlue(c)};
                    weight += w;
                }
            // The tone varies slowly between about 0.90 and 0.96, like uneven paper. One grain
            // value serves all three channels, so the noise changes brightness and not hue. With
            // neither at work, white comes out as (243, 240, 229), a warm off-white.
            const double tone = 0.93 + 0.03 * paper.Height(x, y), n = grain(random);
            image.setPixel(
                x, y,
                ToQRgb({sum.r / weight * tone + 6 + n, sum.g / weight * tone + 3 + n, sum.b / weight * tone - 8 + n}));
        }
    return image;
}

// A town plan: blocks of buildings between streets, parks, water, street names.
QImage StreetMap(std::uint32_t seed) {
    std::mt19937 random(seed);
    QImage image(kSide, kSide, QImage::Format_RGB32);
    image.fill(QColor(242, 239, 233));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Puts the plan's point (256, 256) at the tile's centre and turns the plan around it by -30 to
    // 29 degrees. The plan reaches at least 256 pixels each way from there, more than the tile's
    // half diagonal of about 181, so no corner is left empty.
    p.translate(kSide / 2, kSide / 2);
    p.rotate(double(random() % 60) - 30);
    p.translate(-kSide, -kSide);
    std::uniform_int_distribution<int> blockSize(34, 60);
    // Street positions, 34 to 60 apart, ending at 512 or just beyond. That makes at least ten
    // entries each way, so the lookups of entries 1 to 4 for the names stay in range.
    std::vector<int> xs{0}, ys{0};
    while (xs.back() < 2 * kSide) xs.push_back(xs.back() + blockSize(random));
    while (ys.back() < 2 * kSide) ys.push_back(ys.back() + blockSize(random));
    for (std::size_t i = 0; i + 1 < xs.size(); ++i)
        for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
            // Inset by 5 on each side, leaving a gap of 10 between blocks for streets up to 9
            // wide.
            const QRectF block(xs[i] + 5, ys[j] + 5, xs[i + 1] - xs[i] - 10, ys[j + 1] - ys[j] - 10);
            // Out of ten: one park, one water, four plain blocks and four filled with single
            // houses.
            const int kind = int(random() % 10);
            p.setPen(Qt::NoPen);
            if (kind == 0) {
                p.setBrush(QColor(200, 250, 204));
                p.drawRect(block);
                p.setBrush(QColor(170, 220, 170));
                p.drawEllipse(block.center(), 4, 4);
            } else if (kind == 1) {
                p.setBrush(QColor(170, 211, 223));
                p.drawRoundedRect(block, 8, 8);
            } else if (kind < 6) {
                p.setBrush(QColor(224, 223, 223));
                p.drawRect(block);
            } else {
                // Steps of 14 to 19 against widths of 11 to 14 keep houses in a row from
                // overlapping. One may stick out of the block by less than 2 pixels, which the 5
                // pixel inset absorbs.
                for (double bx = block.left(); bx + 12 < block.right(); bx += 14 + random() % 6)
                    for (double by = block.top(); by + 12 < block.bottom(); by += 15 + random() % 5) {
                        p.setPen(QPen(QColor(196, 182, 171), 0.8));
                        p.setBrush(QColor(217, 208, 201));
                        p.drawRect(QRectF(bx, by, 11 + random() % 4, 11 + random() % 3));
                    }
            }
        }
    // Edge colour first, then a narrower fill. Streets are drawn after the blocks and cover
    // whatever reaches under them.
    const auto street = [&](QLineF line, bool main) {
        p.setPen(QPen(main ? QColor(200, 150, 80) : QColor(190, 185, 180), main ? 9 : 6, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(line);
        p.setPen(QPen(main ? QColor(252, 214, 164) : Qt::white, main ? 7 : 4.4, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(line);
    };
    for (std::size_t i = 0; i < xs.size(); ++i) street(QLineF(xs[i], 0, xs[i], 2 * kSide), i % 4 == 2);
    for (std::size_t j = 0; j < ys.size(); ++j) street(QLineF(0, ys[j], 2 * kSide, ys[j]), j % 5 == 3);
    // drawText uses the pen for its colour, which the streets have just changed.
    p.setPen(QColor(80, 80, 80));
    for (std::size_t i = 1; i < xs.size(); i += 2) {
        // Without save and restore, each name's shift and quarter turn would add to those of the
        // one before.
        p.save();
        p.translate(xs[i] + 3, ys[1 + random() % 4] + 10);
        p.rotate(90);
        p.setFont(Font(8));
        p.drawText(QPointF(0, 0), QString::fromUtf8(kNames[random() % std::size(kNames)]) + QStringLiteral("str."));
        p.restore();
    }
    for (std::size_t j = 1; j < ys.size(); j += 2) {
        p.setFont(Font(8, j % 4 == 3));
        p.drawText(QPointF(xs[1 + random() % 4] + 8, ys[j] + 3),
                   QString::fromUtf8(kNames[random() % std::size(kNames)]) + QStringLiteral("weg"));
    }
    return image;
}

// The cut must lie wholly inside the picture, as QImage::copy fills anything beyond the edge with
// blank pixels.
QImage Crop(const QImage& picture, int x, int y) {
    return picture.copy(x, y, kSide, kSide).convertToFormat(QImage::Format_RGB32);
}

// A 32 x 32 piece of a picture enlarged eight times, as the top level of a pyramid over it.
QImage Enlarged(const QImage& picture, int x, int y) {
    // Cuts before scaling, so the smoothing sees just these 32 x 32 pixels and nothing of their
    // surroundings.
    return picture.copy(x, y, kSide / 8, kSide / 8)
        .scaled(kSide, kSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

}  // namespace

int main(int argc, char** argv) {
    // Must be set before the application object is made, since Qt picks its platform plugin there.
    // Offscreen lets the program run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Needed for drawing text with QFont. It also removes Qt's own options from argv, so the
    // checks below see only this program's arguments.
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [XPLANET_IMAGES]\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString images = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("/usr/share/xplanet/images");
    const QImage day(images + QStringLiteral("/earth.jpg")), night(images + QStringLiteral("/night.jpg"));
    // The pictures are checked first, so no folder is made when one cannot be read. mkpath also
    // succeeds when the folder already exists.
    if (day.isNull() || night.isNull() || !out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot read the xplanet pictures in %s or make %s\n", qPrintable(images), argv[1]);
        return 1;
    }
    // Photos and relief as JPEG, as such rasters come; drawn maps as PNG, scans as a scanner's JPEG.
    struct Kind {
        const char* name;
        const char* format;
        // Takes an index from 0 to kPerKind - 1. Some makers hold references to the pictures and
        // place tables, which must outlive the list.
        std::function<QImage(int)> make;
    };
    // Places on the 2048 x 1024 pictures: coasts, deserts, forests, ice, cities, open sea.
    const std::array<QPoint, kPerKind> dayPlaces = {QPoint(1060, 250), QPoint(1110, 430), QPoint(560, 560),
                                                    QPoint(1500, 330), QPoint(1700, 600), QPoint(300, 80)};
    const std::array<QPoint, kPerKind> nightPlaces = {QPoint(1000, 200), QPoint(480, 250),  QPoint(1720, 270),
                                                      QPoint(1380, 380), QPoint(1110, 350), QPoint(620, 600)};
    // These cuts are just 32 pixels a side, so they may lie nearer the edges.
    const std::array<QPoint, kPerKind> enlargedPlaces = {QPoint(1040, 270), QPoint(1150, 380), QPoint(600, 600),
                                                         QPoint(1560, 420), QPoint(1850, 700), QPoint(700, 120)};
    const Kind kinds[] = {
        {"day", "jpg", [&](int i) { return Crop(day, dayPlaces[std::size_t(i)].x(), dayPlaces[std::size_t(i)].y()); }},
        {"enlarged", "jpg",
         [&](int i) { return Enlarged(day, enlargedPlaces[std::size_t(i)].x(), enlargedPlaces[std::size_t(i)].y()); }},
        {"night", "jpg",
         [&](int i) { return Crop(night, nightPlaces[std::size_t(i)].x(), nightPlaces[std::size_t(i)].y()); }},
        {"relief", "jpg",
         [](int i) {
             // Tiles 4 and 5 are grey with gentler slopes; 0 and 3 have their sea at -0.1, the
             // others so low that little is water. For i = 4 this gives scale 160, relief 28, sea
             // -0.7 and grey.
             return Relief(std::uint32_t(10 + i), 60 + 25 * i, i >= 4 ? 12 + 4 * i : 40 + 15 * i,
                           i % 3 == 0 ? -0.1 : -0.7, i >= 4);
         }},
        {"topo", "png", [](int i) { return Topographic(std::uint32_t(20 + i)); }},
        {"flat", "png", [](int i) { return FlatMap(std::uint32_t(30 + i), i < 2, 6 + 3 * i); }},
        {"scan", "jpg",
         [](int i) {
             // Odd tiles scan a flat map, even ones a topographic map. Seeds from 40 up keep them
             // different from the drawings in the topo and flat kinds.
             return Scanned(i % 2 ? FlatMap(std::uint32_t(40 + i), false, 8 + i) : Topographic(std::uint32_t(40 + i)),
                            std::uint32_t(40 + i));
         }},
        {"street", "png", [](int i) { return StreetMap(std::uint32_t(50 + i)); }},
    };
    for (const Kind& kind : kinds)
        for (int i = 0; i < kPerKind; ++i) {
            const QString name =
                QStringLiteral("%1-%2.%3").arg(QLatin1String(kind.name)).arg(i + 1).arg(QLatin1String(kind.format));
            const bool jpeg = QLatin1String(kind.format) == QLatin1String("jpg");
            // With no format given, Qt chooses it by the file name's suffix. JPEG is saved at
            // quality 92; PNG loses nothing, and 0 there asks for the strongest compression. The
            // first failure ends the run and leaves the tiles already written.
            if (!kind.make(i).save(out.filePath(name), nullptr, jpeg ? 92 : 0)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(out.filePath(name)));
                return 1;
            }
        }
    return 0;
}
