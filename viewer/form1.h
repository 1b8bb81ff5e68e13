#pragma once
// The main window: the map canvas on the left, a column of controls on the right and a
// status strip along the bottom, each control at a fixed pixel position. Its handlers load
// maps, step between zoom levels, pan the view and show the coordinates under the pointer.
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "geo/projection.h"
#include "mapcanvas/map_canvas.h"
#include "platform/types.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QPushButton;
class TLabel;
class TOpenDialog;
class TSpinButton;

using TObject = QObject;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumnWidth = 125;  // Panel1 keeps it when the window is resized
    static constexpr int kStripHeight = 27;   // StatusPanel keeps it when the window is resized

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls; the window owns them and they live as long as it does.
    QFrame* Panel1 = nullptr;
    QPushButton* MapLadeButton = nullptr;
    std::unique_ptr<TOpenDialog> LevelOpenDialog;
    TMapCanvas* FaCa = nullptr;
    QGroupBox* ZoomBox = nullptr;
    TSpinButton* SpinButton1 = nullptr;
    QFrame* StatusPanel = nullptr;
    TLabel* MapNameLbl = nullptr;
    QGroupBox* Koordinaten = nullptr;
    TLabel* CurLAT = nullptr;
    TLabel* CurLON = nullptr;
    QGroupBox* MapBounds = nullptr;
    TLabel* MgTop = nullptr;
    TLabel* MgBottom = nullptr;
    TLabel* MgLeft = nullptr;
    TLabel* MgRight = nullptr;
    QCheckBox* OvldCheckBox = nullptr;
    QCheckBox* DeziCheckBox = nullptr;

    TPoint FDragStart;            // pointer, in canvas pixels, at the last left press on the canvas
    TPoint FDragOrigin;           // the canvas's Origin at that press
    std::string FMapDir;          // directory of the last chosen file, with its trailing "/"
    std::string FMapBaseName;     // that file's name up to its level digits
    std::int32_t FFileLevel = 0;  // the level digits of that name

    // Window events.
    void FormActivate(TObject* Sender);
    void FormResize(TObject* Sender);

    // Map loading and zoom levels.
    void MapLadeButtonClick(TObject* Sender);
    void SpinButton1DownClick(TObject* Sender);
    void SpinButton1UpClick(TObject* Sender);
    void LoadMap(const std::string& fileName);
    void SelectZoomLevel(std::int32_t level);
    // What the button does with the file the dialog returned; the command line uses it too.
    void OpenChosenFile(const std::string& fileName);

    // Panning and pointer readout.
    void FaCaMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void FaCaMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void FaCaMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void OvldCheckBoxClick(TObject* Sender);
    void DeziCheckBoxClick(TObject* Sender);

    // Map pixels of the open map to latitude/longitude and back; zeros with no map open.
    TGeoPoint PixelToGeo(TPoint pixel) const;
    TPoint GeoToPixel(TGeoPoint point) const;

    bool Activated() const { return FActivated; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateControls();
    void ConnectHandlers();
    void AlignControls();
    void ApplyCheckBoxes();

    bool FActivated = false;
};

// The one main window of the program.
extern TForm1* Form1;
