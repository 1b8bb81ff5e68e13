#pragma once
// The format's codec and constants under the names the writers use.
#include "mapformat/colour.h"
#include "mapformat/format.h"
#include "mapformat/tile_encoder.h"

namespace mapwriter {

using mapformat::EncodedTile;
using mapformat::EncodeTile;
using mapformat::kFileHeaderBytes;
using mapformat::kMaxFileBytes;
using mapformat::kMaxLevel;
using mapformat::kMaxTableBytes;
using mapformat::kNoPictureRecordBytes;
using mapformat::kRecordHeaderBytes;
using mapformat::kSmallestPictureRecordBytes;
using mapformat::kTilePixels;
using mapformat::kTileSide;
using mapformat::PixelOf565;
using mapformat::Psnr;
using mapformat::QuantiseOptions;
using mapformat::TileEdges;

}  // namespace mapwriter
