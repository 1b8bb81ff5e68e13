#pragma once
// The pyramid command's entry for callers inside the program. Tests run it in-process with a
// lower file size limit, because passing the real one would mean writing 2 GiB.
#include <QStringList>
#include <cstdint>

#include "mapwriter/map_writer.h"

// pyramid with its own arguments (without the program and command names), each level file
// held to maxFileBytes; returns the exit status.
int RunPyramid(const QStringList& args, std::int64_t maxFileBytes = mapformat::kMaxFileBytes);
