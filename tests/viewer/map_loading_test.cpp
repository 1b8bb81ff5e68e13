// Loading map level files with the button and stepping between the levels of one map.
#include <unistd.h>

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QTest>

#include "geo/projection.h"
#include "mapcanvas/tile_hooks.h"
#include "mapserver/map_server.h"
#include "mapserver/open_map.h"
#include "platform/seams.h"
#include "platform/system.h"
#include "tests/support/map_fixture.h"
#include "tests/viewer/viewer_fixture.h"
#include "viewer/label.h"
#include "viewer/spin_button.h"

namespace viewer_test {
namespace {

using platform::seams::BeepCount;
using platform::seams::BeepCountAll;

// Recognises the installed tile source by its answer: it calls the hook for tile (0, 0) and
// compares the result with the placeholder.
bool MapBindingInstalled() {
    return MapCanvas::GetTileBitmapProc(0, 0, false) != MapCanvas::PlaceholderBitmap;
}

// The order is top, bottom, left, right, the same as in the expected lists and in the bounds
// passed to WriteMap.
std::vector<QString> BoundsTexts(const TForm1& form) {
    return {form.MgTop->text(), form.MgBottom->text(), form.MgLeft->text(), form.MgRight->text()};
}

// Clicks one half of the spin button as the user would.
void ClickSpin(TForm1& form, TSpinButton::THalf half) {
    // Asking the button for the rectangle of the half keeps the click on target if the button's
    // size or layout changes.
    const QPoint at = form.SpinButton1->HalfRect(half).center();
    QTest::mousePress(form.SpinButton1, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(form.SpinButton1, Qt::LeftButton, Qt::NoModifier, at);
}

// In the first form the sign becomes a letter and the fraction becomes minutes: -40.5 reads S 40°
// 30' and -10.25 reads W 10° 15', since 0.25 x 60 = 15.
TEST_F(FormTest, LoadWithTheButtonShowsMapNameBoundsAndLevel) {
    struct Case {
        const char* why;
        bool decimal;
        std::vector<QString> bounds;  // top, bottom, left, right
    };
    const Case cases[] = {
        {"degrees, minutes and seconds",
         false,
         {u8"N 60\u00B0 00' 00\"", u8"S 40\u00B0 30' 00\"", u8"W 10\u00B0 15' 00\"", u8"E 30\u00B0 00' 00\""}},
        {"decimal degrees", true, {"60.00000", "-40.50000", "-10.25000", "30.00000"}},
    };
    const auto dir = FreshDir("load-ok");
    // The name says level 7 and the header says 3, so the checks below can tell which source each
    // value comes from: the caption and FFileLevel follow the name, MapServer::MapLevel the
    // header.
    const std::string path = WriteMap(dir, "map07.dat", {60, -40.5, -10.25, 30, 2, 2, 3});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The box has to be set before the load, because the bounds texts are written during it.
        form->DeziCheckBox->setChecked(c.decimal);
        form->FaCa->SetOrigin({40, 50});
        // Created after SetOrigin, so a repaint caused by moving the view is not among the
        // recorded ones. In the second case a map is already open, and a first entry of 0 columns
        // shows that it was closed before that paint.
        PaintCounter paints(form->FaCa);
        PickInDialog(path);

        EXPECT_EQ(form->windowTitle(), QString::fromStdString(path));
        EXPECT_EQ(BoundsTexts(*form), c.bounds);
        EXPECT_EQ(form->ZoomBox->title(), "Zoomstufe=7");  // from the name, not the header's 3
        EXPECT_EQ(form->MapNameLbl->text(), "");
        EXPECT_EQ(form->FMapDir, dir.string() + "/");
        EXPECT_EQ(form->FMapBaseName, "map");
        EXPECT_EQ(form->FFileLevel, 7);
        EXPECT_TRUE(MapBindingInstalled());
        EXPECT_EQ(MapServer::MapLevel, 3);
        EXPECT_EQ(BeepCountAll(), 0);
        // The button's load keeps the pixel offset of the view.
        EXPECT_EQ(form->FaCa->GetOrigin(), (TPoint{40, 50}));
        // A placeholder view with no map open is painted before the file is opened, then the map.
        ASSERT_GE(paints.colsAtPaint.size(), 2u);
        EXPECT_EQ(paints.colsAtPaint.front(), 0);
        EXPECT_EQ(paints.colsAtPaint.back(), 2);
    }
    // The bounds keep the form chosen at load time when the box changes afterwards.
    form->DeziCheckBox->setChecked(false);
    EXPECT_EQ(form->MgTop->text(), "60.00000");
}

// A failed load leaves a mixed state: the earlier map is closed and its tile source removed, and
// the name label is cleared, yet the title and bounds still show the earlier map. The zoom caption
// already shows the number from the new name.
TEST_F(FormTest, FailedLoadBeepsAndKeepsThePreviousTexts) {
    const auto dir = FreshDir("load-fail");
    const std::string good = WriteMap(dir, "good04.dat", {60, 40, 10, 30, 1, 1, 4});
    fixture::Bytes junk(200, 0x41);
    const std::string bad = (dir / "bad09.dat").string();
    {
        std::FILE* f = std::fopen(bad.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(junk.data(), 1, junk.size(), f);
        // Closing writes out the buffered bytes, so it has to happen before the file is loaded.
        std::fclose(f);
    }
    // A good load comes first, so that there are texts to keep and an open map to lose.
    PickInDialog(good);
    const std::vector<QString> bounds = BoundsTexts(*form);
    ASSERT_EQ(bounds[0], u8"N 60\u00B0 00' 00\"");

    struct Case {
        const char* why;
        std::string path;
        const char* zoomCaption;
    };
    // The order of the rows matters: the directory has no file name to take a level from, so its
    // expected 12 is left over from the row before.
    const Case cases[] = {
        {"not a map level file", bad, "Zoomstufe=9"},
        {"a missing file", (dir / "none12.dat").string(), "Zoomstufe=12"},
        {"a directory", dir.string() + "/", "Zoomstufe=12"},  // no name: the level is kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The beep counts add up across loads, so each case starts again from zero.
        platform::seams::ResetBeeps();
        form->MapNameLbl->SetCaption("something");
        PickInDialog(c.path);
        EXPECT_EQ(BeepCount(MB_OK), 1);
        // Together with the line above this means one beep of the MB_OK kind and none of any other
        // kind.
        EXPECT_EQ(BeepCountAll(), 1);
        EXPECT_FALSE(MapBindingInstalled());
        EXPECT_EQ(MapServer::MapLevel, 0);
        EXPECT_EQ(form->MapNameLbl->text(), "");
        EXPECT_EQ(form->windowTitle(), QString::fromStdString(good));
        EXPECT_EQ(BoundsTexts(*form), bounds);
        EXPECT_EQ(form->ZoomBox->title(), c.zoomCaption);
    }
}

// An empty path makes the helper act as a cancelled dialog. The texts must still be the start-up
// ones, and a cancel must not beep as a failed load does.
TEST_F(FormTest, CancelledDialogChangesNothing) {
    PickInDialog("");
    EXPECT_EQ(form->ZoomBox->title(), "Zoomstufe");
    EXPECT_EQ(form->MapNameLbl->text(), "no Map");
    EXPECT_EQ(form->windowTitle(), "Tessellor");
    EXPECT_EQ(BeepCountAll(), 0);
}

TEST_F(FormTest, NameThatIsNotUtf8LoadsAndSteps) {
    const auto dir = FreshDir("k\xE4rten");
    // The names are split into several literals because a hex escape takes every hex digit that
    // follows: "\xFF01" would be read as one escape instead of the byte FF and the digits 01.
    WriteMap(dir,
             "welt\xFF"
             "01.dat",
             {60, 40, 10, 30, 1, 1, 1});
    WriteMap(dir,
             "welt\xFF"
             "02.dat",
             {60, 40, 10, 30, 2, 2, 2});
    form->OpenChosenFile((dir / ("welt\xFF"
                                 "01.dat"))
                             .string());
    EXPECT_TRUE(MapBindingInstalled());
    // The base name must keep its bytes unchanged, since the name of the neighbouring level is
    // built from it; a round trip through Unicode text could lose the FF, and the step below would
    // not find the file.
    EXPECT_EQ(form->FMapBaseName, "welt\xFF");
    // Only checked for not being empty, as the byte FF has no valid UTF-8 reading that the title
    // could be compared with.
    EXPECT_FALSE(form->windowTitle().isEmpty());
    ClickSpin(*form, TSpinButton::THalf::Up);
    EXPECT_EQ(MapServer::MapLevel, 2);
    EXPECT_EQ(form->ZoomBox->title(), "Zoomstufe=2");
}

// Levels 1 to `top` of one area named base01.dat, base02.dat, ..., each twice the size of the
// one before.
std::filesystem::path WritePyramid(const std::string& base, MapShape area, int top) {
    // The area is passed by value, so the loop can fill in its size and level freely. The side
    // doubles with each level, 1, 2 and 4 tiles for levels 1 to 3. The fixed "0" in the name gives
    // two digits only while top stays below 10.
    const auto dir = FreshDir(base);
    for (int level = 1; level <= top; ++level) {
        area.cols = area.rows = 1 << (level - 1);
        area.level = level;
        WriteMap(dir, base + "0" + std::to_string(level) + ".dat", area);
    }
    return dir;
}

class PyramidTest : public FormTest {
protected:
    // GoogleTest runs just the override, so the base class's set-up has to be called by hand.
    void SetUp() override {
        FormTest::SetUp();
        dir = WritePyramid("pyr", {60, 40, 10, 30}, 3);
    }
    std::filesystem::path dir;
};

// The cases form a chain, each starting on the level the one before ended on: 2 to 3, then 2, 1
// and 2 again. Adding or reordering rows changes the expected levels.
TEST_F(PyramidTest, SpinStepsRecentreOnTheSameGeographicPoint) {
    form->OpenChosenFile((dir / "pyr02.dat").string());
    const TPoint half{form->FaCa->width() / 2, form->FaCa->height() / 2};
    struct Case {
        const char* why;
        TSpinButton::THalf half;
        TPoint originBefore;
        int levelAfter;
        bool clampedX;
    };
    // With the starting canvas of 616 x 430, half is (308, 215). Stepping up from X 0, the centre
    // 308 becomes 616 and the origin 308. Stepping down from X 10, the centre 318 becomes 159, and
    // 159 - 308 is negative, so the origin is clamped to 0. The X values keep the centre even,
    // which makes the halving exact.
    const Case cases[] = {
        {"up from the top-left corner", TSpinButton::THalf::Up, {0, 0}, 3, false},
        {"down from inside the map", TSpinButton::THalf::Down, {700, 500}, 2, false},
        {"down near the left edge clamps X", TSpinButton::THalf::Down, {10, 20}, 1, true},
        {"up again", TSpinButton::THalf::Up, {30, 0}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        form->FaCa->SetOrigin(c.originBefore);
        const TPoint centre{c.originBefore.X + half.X, c.originBefore.Y + half.Y};
        // Has to be computed before the click, while the geometry is still that of the old level.
        const TGeoPoint kept = PixelToGeo(OpenMapGeometry(), centre);
        PaintCounter paints(form->FaCa);

        ClickSpin(*form, c.half);

        EXPECT_EQ(MapServer::MapLevel, c.levelAfter);
        EXPECT_EQ(form->ZoomBox->title(), QStringLiteral("Zoomstufe=%1").arg(c.levelAfter));
        // Longitude is linear: the centre column scales with the map's width.
        const int scaledX = c.half == TSpinButton::THalf::Up ? centre.X * 2 : centre.X / 2;
        // OpenMapGeometry now describes the new level. The row goes through latitude because
        // Mercator rows are not linear in it, so there is no simple scaled value for Y as there is
        // for X.
        const TPoint p = GeoToPixel(OpenMapGeometry(), kept);
        EXPECT_EQ(p.X, scaledX);
        const TPoint expected{std::max(0, p.X - half.X), std::max(0, p.Y - half.Y)};
        EXPECT_EQ(form->FaCa->GetOrigin(), expected);
        // Compares against a flag written in the table, so a change that clamps a case by
        // accident, or stops clamping one, is noticed.
        EXPECT_EQ(expected.X == 0, c.clampedX);
        EXPECT_GE(paints.count, 4) << "two repaints in the load, one on recentring, one by the click";
        // The step keeps the chosen name's parts.
        EXPECT_EQ(form->FMapBaseName, "pyr");
        // Stays at the level of the file that was chosen, while MapServer::MapLevel follows the
        // steps.
        EXPECT_EQ(form->FFileLevel, 2);
    }
}

// The demo map's four levels of the whole world, 1, 2, 4 and 8 tiles square.
class WorldTest : public FormTest {
protected:
    // These latitudes are the usual Web Mercator limits, which make the world a square and so fit
    // levels with as many rows as columns.
    void SetUp() override {
        FormTest::SetUp();
        dir = WritePyramid("world", {85.0511, -85.0511, -180, 180}, 4);
    }
    std::filesystem::path dir;
};

// After a step the kept point lies within the pixel at the view centre, up to the clamp at 0.
TEST_F(WorldTest, SpinStepsKeepThePlaceAtTheCentre) {
    const TPoint half{form->FaCa->width() / 2, form->FaCa->height() / 2};
    struct Case {
        const char* place;
        TGeoPoint geo;
        int levelBefore;
        TSpinButton::THalf step;
    };
    const Case cases[] = {
        {"New York, down", {40.7128, -74.0060}, 4, TSpinButton::THalf::Down},
        {"New York, up", {40.7128, -74.0060}, 3, TSpinButton::THalf::Up},
        {"Paris, down", {48.8566, 2.3522}, 4, TSpinButton::THalf::Down},
        {"Reykjavik, up", {64.1466, -21.9426}, 3, TSpinButton::THalf::Up},
        {"Sydney, down", {-33.8688, 151.2093}, 4, TSpinButton::THalf::Down},
        {"Cape Town, up", {-33.9249, 18.4241}, 2, TSpinButton::THalf::Up},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        form->OpenChosenFile((dir / ("world0" + std::to_string(c.levelBefore) + ".dat")).string());
        const TPoint at = GeoToPixel(OpenMapGeometry(), c.geo);
        form->FaCa->SetOrigin({at.X - half.X, at.Y - half.Y});
        const TPoint before = form->FaCa->GetOrigin();  // clamped at 0 on small levels
        // Read back from the view and not taken from the city, because the clamp may have moved
        // the centre. Cape Town on level 2 lies near column 282 of 512, less than the half width
        // of 308, so the view starts at column 0 and the kept longitude is that of column 308.
        const TGeoPoint kept = PixelToGeo(OpenMapGeometry(), {before.X + half.X, before.Y + half.Y});

        ClickSpin(*form, c.step);

        // Without this check a step that did nothing would pass, as the old centre trivially still
        // matches the kept point.
        ASSERT_NE(MapServer::MapLevel, c.levelBefore);
        const TPoint origin = form->FaCa->GetOrigin();
        const TPoint centre{origin.X + half.X, origin.Y + half.Y};
        const TMapGeometry map = OpenMapGeometry();
        // An axis clamped to 0 no longer has the kept point at its centre, so it is left out. New
        // York, down goes from about column 603 to 301, which is less than 308, and only its row
        // is checked.
        if (origin.X > 0) {
            EXPECT_LE(PixelToGeo(map, {centre.X - 1, centre.Y}).Lon, kept.Lon);
            EXPECT_GE(PixelToGeo(map, {centre.X + 1, centre.Y}).Lon, kept.Lon);
        }
        if (origin.Y > 0) {
            // The comparisons are the other way round from those for longitude, because latitude
            // falls as the row number grows.
            EXPECT_GE(PixelToGeo(map, {centre.X, centre.Y - 1}).Lat, kept.Lat) << "centre row " << centre.Y;
            EXPECT_LE(PixelToGeo(map, {centre.X, centre.Y + 1}).Lat, kept.Lat) << "centre row " << centre.Y;
        }
        EXPECT_TRUE(origin.X > 0 || origin.Y > 0) << "the case checks nothing";
    }
}

// Files for levels 0 and 20 do exist, so it is the limit that stops the step there and not a
// missing file.
TEST_F(FormTest, SpinStepsStopAtLevelsOneAndNineteen) {
    const auto dir = FreshDir("limits");
    for (int level : {0, 1, 2, 18, 19, 20}) {
        // Level files carry two digits, so 1 becomes "01" while 18 stays as it is.
        const std::string digits = (level < 10 ? "0" : "") + std::to_string(level);
        WriteMap(dir, "lim" + digits + ".dat", {60, 40, 10, 30, 1, 1, level});
    }
    std::filesystem::create_directories(dir / "dir06.dat");  // a directory is not a level file
    WriteMap(dir, "dir05.dat", {60, 40, 10, 30, 1, 1, 5});
    struct Case {
        const char* why;
        const char* chosen;
        TSpinButton::THalf half;
        int levelAfter;
        const char* zoomCaption;
    };
    const Case cases[] = {
        {"down to level 1 works", "lim02.dat", TSpinButton::THalf::Down, 1, "Zoomstufe=1"},
        {"level 0 is never asked for", "lim01.dat", TSpinButton::THalf::Down, 1, "Zoomstufe=1"},
        {"up to level 19 works", "lim18.dat", TSpinButton::THalf::Up, 19, "Zoomstufe=19"},
        {"level 20 is never asked for", "lim19.dat", TSpinButton::THalf::Up, 19, "Zoomstufe=19"},
        {"a directory of the name does not count", "dir05.dat", TSpinButton::THalf::Up, 5, "Zoomstufe=5"},
        {"a missing sibling does nothing", "dir05.dat", TSpinButton::THalf::Down, 5, "Zoomstufe=5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case opens its own file, so unlike in the pyramid test the rows do not depend on
        // one another.
        form->OpenChosenFile((dir / c.chosen).string());
        const QString title = form->windowTitle();
        platform::seams::ResetBeeps();
        PaintCounter paints(form->FaCa);
        ClickSpin(*form, c.half);
        EXPECT_EQ(MapServer::MapLevel, c.levelAfter);
        EXPECT_EQ(form->ZoomBox->title(), c.zoomCaption);
        // A step that finds no level to load is silent, whereas a failed load from the dialog
        // beeps.
        EXPECT_EQ(BeepCountAll(), 0);
        EXPECT_GE(paints.count, 1) << "the click repaints also when nothing was loaded";
    }
}

// With nothing chosen yet the directory and base name are empty and the level counts as 0, so
// stepping up asks for the bare relative name "01.dat". That is why the test moves into a
// directory holding such a file.
TEST_F(FormTest, SpinWithNoMapOpen) {
    const auto dir = FreshDir("no-map");
    WriteMap(dir, "01.dat", {60, 40, 10, 30, 1, 1, 1});
    // The current directory belongs to the whole process, so it is put back at the end. The checks
    // in between are EXPECT and not ASSERT, because a failing ASSERT would return before that
    // line.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);

    ClickSpin(*form, TSpinButton::THalf::Down);  // level -1: nothing
    EXPECT_EQ(MapServer::MapLevel, 0);
    EXPECT_EQ(form->ZoomBox->title(), "Zoomstufe");
    ClickSpin(*form, TSpinButton::THalf::Up);  // "01.dat" from the current directory
    EXPECT_EQ(MapServer::MapLevel, 1);
    EXPECT_EQ(form->ZoomBox->title(), "Zoomstufe=1");
    EXPECT_EQ(form->windowTitle(), "01.dat");

    std::filesystem::current_path(previous);
}

TEST_F(FormTest, FloatingPointErrorEndsTheStepWithItsMessage) {
    // A top bound at 90 degrees has no Mercator ordinate.
    const auto dir = FreshDir("pole");
    WriteMap(dir, "pole01.dat", {90, 40, 10, 30, 1, 1, 1});
    WriteMap(dir, "pole02.dat", {60, 40, 10, 30, 2, 2, 2});
    form->OpenChosenFile((dir / "pole01.dat").string());
    // The map opens even with its top at 90 degrees, so the error below comes from the step's
    // conversion and not from loading.
    ASSERT_EQ(MapServer::MapLevel, 1);
    // An origin other than zero, so that a view reset by the failed step would show.
    form->FaCa->SetOrigin({5, 6});

    ClickSpin(*form, TSpinButton::THalf::Up);

    // The exception does not come out of the click: it ends the handler and arrives as one
    // message.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Floating point division by zero");
    EXPECT_EQ(form->ZoomBox->title(), "Zoomstufe=2");  // written before the conversion
    EXPECT_EQ(MapServer::MapLevel, 1);                 // no other map was loaded
    EXPECT_EQ(form->FaCa->GetOrigin(), (TPoint{5, 6}));
}

}  // namespace
}  // namespace viewer_test
