// Loading a map level file and stepping between the zoom levels of one map.
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <filesystem>
#include <system_error>

#include "geo/coordinate_text.h"
#include "mapcanvas/tile_hooks.h"
#include "mapformat/level_name.h"
#include "mapserver/map_binding.h"
#include "mapserver/map_server.h"
#include "mapserver/open_map.h"
#include "platform/ansi_qstring.h"
#include "platform/system.h"
#include "viewer/form1.h"
#include "viewer/label.h"
#include "viewer/open_dialog.h"
#include "viewer/pixel_math.h"

namespace {

constexpr std::int32_t kLowestLevel = 1;
constexpr std::int32_t kHighestLevel = 19;

// A sibling level counts only as a plain file: a directory of that name does not, and
// neither does a pipe or device that could block the open.
bool IsMapFile(const std::string& fileName) {
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(fileName), error);
}

QString ZoomCaption(std::int32_t level) {
    return QStringLiteral("Zoomstufe=") + QString::number(level);
}

}  // namespace

void TForm1::MapLadeButtonClick(TObject*) {
    if (!LevelOpenDialog->Execute()) return;
    OpenChosenFile(LevelOpenDialog->FileName);
}

void TForm1::OpenChosenFile(const std::string& fileName) {
    const mapformat::TMapFileName parts = mapformat::SplitMapFileName(fileName);
    FMapDir = parts.Dir;
    FMapBaseName = parts.BaseName;
    if (parts.Level) FFileLevel = *parts.Level;
    LoadMap(fileName);
    ZoomBox->setTitle(ZoomCaption(FFileLevel));
}

void TForm1::LoadMap(const std::string& fileName) {
    MapCanvas::CloseMapProc();
    MapNameLbl->SetCaption(QString());
    MapCanvas::InstallIdleBinding();
    FaCa->Repaint();  // the placeholder view is on screen before the file is opened

    if (!MapServer::OpenMapFile(fileName)) {
        MessageBeep(MB_OK);
        return;
    }
    setWindowTitle(QFile::decodeName(QByteArray::fromStdString(fileName)));
    MapServer::InstallMapBinding();
    MgLeft->SetCaption(AnsiToQString(LonToText(DeziCheckBox->isChecked(), MapServer::MapLeft)));
    MgRight->SetCaption(AnsiToQString(LonToText(DeziCheckBox->isChecked(), MapServer::MapRight)));
    MgTop->SetCaption(AnsiToQString(LatToText(DeziCheckBox->isChecked(), MapServer::MapTop)));
    MgBottom->SetCaption(AnsiToQString(LatToText(DeziCheckBox->isChecked(), MapServer::MapBottom)));
    FaCa->Repaint();
}

void TForm1::SelectZoomLevel(std::int32_t level) {
    if (level < kLowestLevel || level > kHighestLevel) return;
    const std::string fileName = mapformat::SiblingFileName(FMapDir, FMapBaseName, level);
    if (!IsMapFile(fileName)) return;
    ZoomBox->setTitle(ZoomCaption(level));

    const TPoint half{FaCa->width() / 2, FaCa->height() / 2};
    const TPoint centre = AddPoints(FaCa->GetOrigin(), half);
    const TGeoPoint kept = PixelToGeo(centre);  // on the map that is still open
    LoadMap(fileName);
    const TPoint pixel = GeoToPixel(kept);  // on the map now open
    FaCa->SetOrigin(SubtractPoints(pixel, half));
}

void TForm1::SpinButton1DownClick(TObject*) {
    SelectZoomLevel(WrapToInt32(std::int64_t{MapServer::MapLevel} - 1));
    FaCa->Refresh();
}

void TForm1::SpinButton1UpClick(TObject*) {
    SelectZoomLevel(WrapToInt32(std::int64_t{MapServer::MapLevel} + 1));
    FaCa->Refresh();
}

TGeoPoint TForm1::PixelToGeo(TPoint pixel) const {
    return ::PixelToGeo(OpenMapGeometry(), pixel);
}

TPoint TForm1::GeoToPixel(TGeoPoint point) const {
    return ::GeoToPixel(OpenMapGeometry(), point);
}
