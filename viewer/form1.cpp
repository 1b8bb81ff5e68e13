#include "viewer/form1.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QStyleFactory>
#include <algorithm>

#include "viewer/error_report.h"
#include "viewer/label.h"
#include "viewer/open_dialog.h"
#include "viewer/spin_button.h"

TForm1* Form1 = nullptr;

namespace {

// The window's font: a plain sans at 11 pixels, close to the classic 8-point dialog font.
QFont WindowFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Nimbus Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

void SetBackground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// A white band of text across its frame.
TLabel* MakeBandLabel(QWidget* parent, const QRect& bounds, Qt::Alignment alignment, const QString& caption) {
    auto* label = new TLabel(parent);
    label->setGeometry(bounds);
    label->setAlignment(alignment | Qt::AlignTop);
    SetBackground(label, Qt::white);
    label->SetCaption(caption);
    return label;
}

// Group boxes are laid out for a caption that sits on the frame line, with the frame's
// inside starting right under it; the classic style draws them so on every desktop.
void UseClassicFrame(QGroupBox* box) {
    static QPointer<QStyle> style;
    if (style.isNull()) {
        style = QStyleFactory::create(QStringLiteral("Windows"));
        if (style.isNull()) return;
        style->setParent(QCoreApplication::instance());  // outlives every window
    }
    box->setStyle(style);
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Tessellor"));
    setFont(WindowFont());
    // The window and its frames are button-face coloured.
    SetBackground(this, palette().color(QPalette::Button));
    CreateControls();
    ConnectHandlers();
    // Designed as a 741 x 457 client area in a frame whose top-left corner is at 361, 187:
    // move() places a window by its frame.
    resize(741, 457);
    move(361, 187);
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
    const QColor buttonFace = palette().color(QPalette::Button);

    // Children of the window in tab order: column, canvas, strip.
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(616, 0, 125, 430);
    Panel1->setFrameShape(QFrame::NoFrame);

    FaCa = new TMapCanvas(this);
    FaCa->setObjectName(QStringLiteral("FaCa"));
    FaCa->setGeometry(0, 0, 616, 430);
    FaCa->setFocusPolicy(Qt::NoFocus);
    FaCa->setMouseTracking(true);  // the readout follows the pointer without a button held
    FaCa->SetMouseMoveState(false);

    StatusPanel = new QFrame(this);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    StatusPanel->setGeometry(0, 430, 741, 27);
    StatusPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusPanel->setLineWidth(1);
    SetBackground(StatusPanel, Qt::white);

    // The column, in tab order.
    MapLadeButton = new QPushButton(QStringLiteral("Lade Karte"), Panel1);
    MapLadeButton->setObjectName(QStringLiteral("MapLadeButton"));
    MapLadeButton->setGeometry(8, 8, 97, 25);
    MapLadeButton->setAutoDefault(false);

    ZoomBox = new QGroupBox(QStringLiteral("Zoomstufe"), Panel1);
    ZoomBox->setObjectName(QStringLiteral("ZoomBox"));
    ZoomBox->setGeometry(8, 40, 97, 113);
    UseClassicFrame(ZoomBox);

    SpinButton1 = new TSpinButton(ZoomBox);
    SpinButton1->setObjectName(QStringLiteral("SpinButton1"));
    SpinButton1->setGeometry(16, 24, 65, 81);

    Koordinaten = new QGroupBox(QStringLiteral("Koordinaten"), Panel1);
    Koordinaten->setObjectName(QStringLiteral("Koordinaten"));
    Koordinaten->setGeometry(8, 160, 113, 49);
    UseClassicFrame(Koordinaten);
    SetBackground(Koordinaten, buttonFace);  // its own colour, not taken from the column
    // Longitude above latitude.
    CurLON = MakeBandLabel(Koordinaten, {2, 15, 109, 13}, Qt::AlignHCenter, QStringLiteral("---"));
    CurLON->setObjectName(QStringLiteral("CurLON"));
    CurLAT = MakeBandLabel(Koordinaten, {2, 28, 109, 13}, Qt::AlignHCenter, QStringLiteral("---"));
    CurLAT->setObjectName(QStringLiteral("CurLAT"));

    MapBounds = new QGroupBox(QStringLiteral("Map gesamt"), Panel1);
    MapBounds->setObjectName(QStringLiteral("MapBounds"));
    MapBounds->setGeometry(8, 216, 113, 73);
    UseClassicFrame(MapBounds);
    MgTop = MakeBandLabel(MapBounds, {2, 15, 109, 13}, Qt::AlignLeft, QStringLiteral("MgTop"));
    MgTop->setObjectName(QStringLiteral("MgTop"));
    MgBottom = MakeBandLabel(MapBounds, {2, 28, 109, 13}, Qt::AlignLeft, QStringLiteral("MgBottom"));
    MgBottom->setObjectName(QStringLiteral("MgBottom"));
    MgLeft = MakeBandLabel(MapBounds, {2, 41, 109, 13}, Qt::AlignLeft, QStringLiteral("MgLeft"));
    MgLeft->setObjectName(QStringLiteral("MgLeft"));
    MgRight = MakeBandLabel(MapBounds, {2, 54, 109, 13}, Qt::AlignLeft, QStringLiteral("MgRight"));
    MgRight->setObjectName(QStringLiteral("MgRight"));

    OvldCheckBox = new QCheckBox(QStringLiteral("Tile Overlay"), Panel1);
    OvldCheckBox->setObjectName(QStringLiteral("OvldCheckBox"));
    OvldCheckBox->setGeometry(8, 304, 113, 25);

    DeziCheckBox = new QCheckBox(QStringLiteral("LAT/LON dezimal"), Panel1);
    DeziCheckBox->setObjectName(QStringLiteral("DeziCheckBox"));
    DeziCheckBox->setGeometry(8, 336, 113, 25);

    // The status text takes the strip's white and sizes itself to its caption.
    MapNameLbl = new TLabel(StatusPanel);
    MapNameLbl->setObjectName(QStringLiteral("MapNameLbl"));
    MapNameLbl->setGeometry(8, 8, 36, 13);
    MapNameLbl->AutoSize = true;
    MapNameLbl->SetCaption(QStringLiteral("------------"));

    QWidget::setTabOrder(MapLadeButton, OvldCheckBox);
    QWidget::setTabOrder(OvldCheckBox, DeziCheckBox);

    LevelOpenDialog = std::make_unique<TOpenDialog>(this);
    LevelOpenDialog->Title = QStringLiteral("Karte laden");
    LevelOpenDialog->Filters = {QStringLiteral("Map Level Files (*.dat)"), QStringLiteral("all Files (*)")};
}

void TForm1::ConnectHandlers() {
    using viewer::Dispatch;
    connect(MapLadeButton, &QPushButton::clicked, this,
            [this] { Dispatch([&] { MapLadeButtonClick(MapLadeButton); }); });
    SpinButton1->OnDownClick = [this](QObject* sender) { Dispatch([&] { SpinButton1DownClick(sender); }); };
    SpinButton1->OnUpClick = [this](QObject* sender) { Dispatch([&] { SpinButton1UpClick(sender); }); };
    FaCa->OnMouseDown = [this](TMapCanvas* sender, TMouseButton button, TShiftState shift, int x, int y) {
        Dispatch([&] { FaCaMouseDown(sender, button, shift, x, y); });
    };
    FaCa->OnMouseMove = [this](TMapCanvas* sender, TShiftState shift, int x, int y) {
        Dispatch([&] { FaCaMouseMove(sender, shift, x, y); });
    };
    FaCa->OnMouseUp = [this](TMapCanvas* sender, TMouseButton button, TShiftState shift, int x, int y) {
        Dispatch([&] { FaCaMouseUp(sender, button, shift, x, y); });
    };
    connect(OvldCheckBox, &QCheckBox::toggled, this, [this] { Dispatch([&] { OvldCheckBoxClick(OvldCheckBox); }); });
    connect(DeziCheckBox, &QCheckBox::toggled, this, [this] { Dispatch([&] { DeziCheckBoxClick(DeziCheckBox); }); });
}

// The strip spans the bottom, the column the remaining height at the right, the canvas the rest.
void TForm1::AlignControls() {
    const int w = width();
    const int h = height();
    const int above = std::max(0, h - kStripHeight);
    StatusPanel->setGeometry(0, h - kStripHeight, w, kStripHeight);
    Panel1->setGeometry(w - kColumnWidth, 0, kColumnWidth, above);
    FaCa->setGeometry(0, 0, std::max(0, w - kColumnWidth), above);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window becomes the active one once, when it is first shown; the open dialog and
    // other applications coming and going do not count.
    if (FActivated || event->spontaneous()) return;
    FActivated = true;
    viewer::Dispatch([&] { FormActivate(this); });
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    AlignControls();
    viewer::Dispatch([&] { FormResize(this); });
}

void TForm1::FormActivate(TObject*) {
    MapNameLbl->SetCaption(QStringLiteral("no Map"));
    FaCa->SetMouseMoveState(false);
    LevelOpenDialog->InitialDir = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
}

void TForm1::FormResize(TObject*) {
    FaCa->Refresh();
}
