// Panning the map with the left button and the coordinate readout under the pointer.
#include <QCheckBox>

#include "geo/coordinate_text.h"
#include "mapserver/map_server.h"
#include "platform/ansi_qstring.h"
#include "viewer/form1.h"
#include "viewer/label.h"
#include "viewer/pixel_math.h"

void TForm1::FaCaMouseDown(TObject*, TMouseButton Button, TShiftState, int X, int Y) {
    if (Button != TMouseButton::mbLeft) return;
    FDragOrigin = FaCa->GetOrigin();
    FDragStart = {X, Y};
    FaCa->SetMouseMoveState(true);
}

void TForm1::FaCaMouseMove(TObject*, TShiftState, int X, int Y) {
    if (FaCa->MouseMoveState()) {
        // Always from the values of the press, so clamping at 0 never shifts the map
        // against the pointer.
        FaCa->SetOrigin(SubtractPoints(AddPoints(FDragOrigin, FDragStart), TPoint{X, Y}));
        FaCa->Repaint();
        return;
    }
    const TGeoPoint point = PixelToGeo(AddPoints(FaCa->GetOrigin(), TPoint{X, Y}));
    CurLAT->SetCaption(QStringLiteral("LAT: ") + AnsiToQString(LatToText(DeziCheckBox->isChecked(), point.Lat)));
    CurLON->SetCaption(QStringLiteral("LON: ") + AnsiToQString(LonToText(DeziCheckBox->isChecked(), point.Lon)));
    const TPoint back = GeoToPixel(point);
    MapNameLbl->SetCaption(QStringLiteral("X: %1  Y: %2").arg(back.X).arg(back.Y));
}

void TForm1::FaCaMouseUp(TObject*, TMouseButton, TShiftState, int, int) {
    FaCa->SetMouseMoveState(false);
    FaCa->Refresh();
}

// Both boxes apply both settings, whichever was clicked; the canvas repaints every time.
void TForm1::OvldCheckBoxClick(TObject*) {
    ApplyCheckBoxes();
}

void TForm1::DeziCheckBoxClick(TObject*) {
    ApplyCheckBoxes();
}

void TForm1::ApplyCheckBoxes() {
    MapServer::DecimalCaptions = DeziCheckBox->isChecked();
    FaCa->SetOverlayed(OvldCheckBox->isChecked());  // repaints, also when unchanged
}
