// The main window as it starts: every control where it belongs, the start-up texts, the
// one-time activation, the resize rules, the font, tab order, dialog settings and icon.
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>

#include "tests/viewer/viewer_fixture.h"
#include "viewer/app_icon.h"
#include "viewer/label.h"
#include "viewer/open_dialog.h"
#include "viewer/spin_button.h"

namespace viewer_test {
namespace {

// How far a control's background is checked: White needs the colour and the automatic fill,
// ButtonFace only the palette colour, and Parent compares nothing.
enum class Fill { White, ButtonFace, Parent };

// Tries each widget family in turn; QAbstractButton covers push buttons and check boxes alike.
// Other widgets give a null QString, which compares equal to the "" in the table.
QString CaptionOf(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* box = qobject_cast<QGroupBox*>(w)) return box->title();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    return QString();
}

TEST_F(FormTest, EveryControlAtItsPlaceWithCaptionAndColour) {
    // Taken from the window's own palette, so the test holds under whatever colours the platform
    // style brings.
    const QColor buttonFace = form->palette().color(QPalette::Button);
    struct Case {
        QWidget* control;
        QWidget* parent;
        QRect bounds;
        const char* caption;
        Fill fill;
    };
    // Bounds are relative to the parent named in the same row, so CurLON at (2, 15) is measured
    // inside Koordinaten. The outer parts fill the client area exactly: 616 + 125 = 741 across and
    // 430 + 27 = 457 down.
    const Case cases[] = {
        {form->Panel1, form.get(), {616, 0, 125, 430}, "", Fill::ButtonFace},
        {form->FaCa, form.get(), {0, 0, 616, 430}, "", Fill::Parent},
        {form->StatusPanel, form.get(), {0, 430, 741, 27}, "", Fill::White},
        {form->MapLadeButton, form->Panel1, {8, 8, 97, 25}, "Lade Karte", Fill::Parent},
        {form->ZoomBox, form->Panel1, {8, 40, 97, 113}, "Zoomstufe", Fill::ButtonFace},
        {form->SpinButton1, form->ZoomBox, {16, 24, 65, 81}, "", Fill::Parent},
        {form->Koordinaten, form->Panel1, {8, 160, 113, 49}, "Koordinaten", Fill::ButtonFace},
        {form->CurLON, form->Koordinaten, {2, 15, 109, 13}, "---", Fill::White},
        {form->CurLAT, form->Koordinaten, {2, 28, 109, 13}, "---", Fill::White},
        {form->MapBounds, form->Panel1, {8, 216, 113, 73}, "Map gesamt", Fill::ButtonFace},
        {form->MgTop, form->MapBounds, {2, 15, 109, 13}, "MgTop", Fill::White},
        {form->MgBottom, form->MapBounds, {2, 28, 109, 13}, "MgBottom", Fill::White},
        {form->MgLeft, form->MapBounds, {2, 41, 109, 13}, "MgLeft", Fill::White},
        {form->MgRight, form->MapBounds, {2, 54, 109, 13}, "MgRight", Fill::White},
        {form->OvldCheckBox, form->Panel1, {8, 304, 113, 25}, "Tile Overlay", Fill::Parent},
        {form->DeziCheckBox, form->Panel1, {8, 336, 113, 25}, "LAT/LON dezimal", Fill::Parent},
    };
    // The frame's corner, not the client area's, is the designed place (the offscreen
    // platform draws a frame of its own too).
    EXPECT_EQ(form->frameGeometry().topLeft(), QPoint(361, 187));
    EXPECT_EQ(form->geometry().size(), QSize(741, 457));
    EXPECT_EQ(form->windowTitle(), "Tessellor");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control->objectName().toStdString());
        EXPECT_EQ(c.control->parentWidget(), c.parent);
        EXPECT_EQ(c.control->geometry(), c.bounds);
        EXPECT_EQ(CaptionOf(c.control), c.caption);
        EXPECT_TRUE(c.control->isVisible());
        switch (c.fill) {
            case Fill::White:
                // A child widget paints its palette's window colour by itself only with this flag
                // on, so the palette colour alone would not show that the control is white.
                EXPECT_TRUE(c.control->autoFillBackground());
                EXPECT_EQ(c.control->palette().color(QPalette::Window), QColor(Qt::white));
                break;
            case Fill::ButtonFace:
                EXPECT_EQ(c.control->palette().color(QPalette::Window), buttonFace);
                break;
            case Fill::Parent:
                break;
        }
    }
    // The strip's lowered bevel; the column has none.
    EXPECT_EQ(form->StatusPanel->frameShape(), QFrame::Panel);
    EXPECT_EQ(form->StatusPanel->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(form->StatusPanel->lineWidth(), 1);
    EXPECT_EQ(form->Panel1->frameShape(), QFrame::NoFrame);
    // Pointer labels centred, bounds labels left-justified.
    EXPECT_TRUE(form->CurLON->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(form->MgTop->alignment() & Qt::AlignLeft);
    EXPECT_FALSE(form->OvldCheckBox->isChecked());
    EXPECT_FALSE(form->DeziCheckBox->isChecked());
    // The status text takes the strip's white and fits its caption.
    EXPECT_FALSE(form->MapNameLbl->autoFillBackground());
    EXPECT_EQ(form->MapNameLbl->pos(), QPoint(8, 8));
    // Measured with the label's own font, so the expected width follows the font that is really in
    // use.
    EXPECT_EQ(form->MapNameLbl->width(), form->MapNameLbl->fontMetrics().horizontalAdvance("no Map"));
}

TEST_F(FormTest, EveryControlUsesTheWindowFont) {
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_FALSE(form->font().bold());
    // findChildren searches the whole tree by default, so labels inside the group boxes are
    // covered as well as direct children.
    for (QWidget* child : form->findChildren<QWidget*>()) {
        SCOPED_TRACE(child->objectName().toStdString());
        EXPECT_EQ(child->font(), form->font());
    }
}

// The focus chain is a ring of all the window's widgets, whether or not Tab stops at them. The
// walk starts at the load button, keeps those whose policy has the TabFocus bit, and ends on
// coming back to the start; the condition stands at the end because the first widget is also the
// last.
TEST_F(FormTest, TabStopsInOrderAndNoFocusForCanvasOrSpinButton) {
    std::vector<QWidget*> stops;
    QWidget* w = form->MapLadeButton;
    do {
        if (w->focusPolicy() & Qt::TabFocus) stops.push_back(w);
        w = w->nextInFocusChain();
    } while (w != form->MapLadeButton);
    const std::vector<QWidget*> expected = {form->MapLadeButton, form->OvldCheckBox, form->DeziCheckBox};
    EXPECT_EQ(stops, expected);
    EXPECT_EQ(form->FaCa->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(form->SpinButton1->focusPolicy(), Qt::NoFocus);
}

TEST_F(FormTest, StartUpTextsAndActivationOnce) {
    EXPECT_TRUE(form->Activated());
    EXPECT_EQ(form->MapNameLbl->text(), "no Map");
    EXPECT_FALSE(form->FaCa->MouseMoveState());
    // The dialog starts from the running program's own full path, never the stored default.
    const std::string self = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
    EXPECT_EQ(form->LevelOpenDialog->InitialDir, self);

    // A cancelled dialog, hiding and showing again, or the window being activated again
    // does not run the activation a second time.
    std::string offered;
    // The chooser takes the place of the real dialog: it notes the folder offered and returns
    // nullopt, which counts as a cancel.
    form->LevelOpenDialog->Chooser = [&](const TOpenDialog& d) -> std::optional<std::string> {
        offered = d.InitialDir;
        return std::nullopt;
    };
    // A marker in place of the start-up text: an activation that ran again and wrote "no Map"
    // would overwrite it.
    form->MapNameLbl->SetCaption("kept");
    QTest::mouseClick(form->MapLadeButton, Qt::LeftButton);
    EXPECT_EQ(offered, self);
    form->hide();
    form->show();
    form->activateWindow();
    // Window events may still be queued after show and activateWindow; they have to be delivered
    // before the check, or a second activation could come too late to be seen.
    QCoreApplication::processEvents();
    EXPECT_EQ(form->MapNameLbl->text(), "kept");
    EXPECT_EQ(form->ZoomBox->title(), "Zoomstufe");  // the cancel changed nothing
}

TEST_F(FormTest, OpenDialogSettings) {
    const TOpenDialog& dialog = *form->LevelOpenDialog;
    EXPECT_EQ(dialog.Title, "Karte laden");
    EXPECT_EQ(dialog.Filters, QStringList({"Map Level Files (*.dat)", "all Files (*)"}));
}

// The column keeps its width of 125 and the strip its height of 27, and the canvas takes the rest:
// a client area of 1000 x 700 leaves it 875 x 673, one of 400 x 200 leaves it 275 x 173.
TEST_F(FormTest, ResizeKeepsColumnAndStripAndRepaintsTheCanvasAtOnce) {
    struct Case {
        const char* why;
        QSize client;
    };
    const Case cases[] = {
        {"larger", {1000, 700}},
        {"smaller than designed", {400, 200}},
        {"back to the design size", {741, 457}},
    };
    PaintCounter paints(form->FaCa);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const int before = paints.count;
        form->resize(c.client);
        // No events are processed between the resize and this check, so a repaint that was merely
        // queued with update() would not be counted.
        EXPECT_GT(paints.count, before) << "the canvas is repainted before resize returns";
        const int w = c.client.width(), h = c.client.height();
        EXPECT_EQ(form->StatusPanel->geometry(), QRect(0, h - 27, w, 27));
        EXPECT_EQ(form->Panel1->geometry(), QRect(w - 125, 0, 125, h - 27));
        EXPECT_EQ(form->FaCa->geometry(), QRect(0, 0, w - 125, h - 27));
    }
}

TEST(AppIcon, ThreeSizesOfOurOwn) {
    const QIcon icon = TessellorIcon();
    for (int size : {16, 32, 48}) {
        SCOPED_TRACE(size);
        // The :/ prefix names a resource built into the program, so this fails when the icon files
        // are not linked in.
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/icons/tessellor-%1.png").arg(size)));
        // QIcon may return a smaller pixmap than asked for but does not scale one up, so an equal
        // size means a picture at least that large exists.
        EXPECT_EQ(icon.pixmap(size, size).size(), QSize(size, size));
    }
    EXPECT_EQ(icon.availableSizes().size(), 3);
}

}  // namespace
}  // namespace viewer_test
