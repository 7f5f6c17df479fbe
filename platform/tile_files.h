// The device's data folder and its tile files: one text file per 0.01-degree latitude band, named
// after the band, whose lines are the points of that band. Every line of the data folder goes
// through the tile writer here, from the road import and from the speed-camera import alike.
#pragma once

#include <string>
#include <string_view>

#include "platform/step_result.h"

// The data folder, in the working folder.
inline constexpr char kDataFolderName[] = "glidewarden_data";
// Its path: the working directory + "glidewarden_data/".
std::string DataFolder();

// The writer buffers each file's lines and appends them to the file whenever the buffers of all
// files reach 16 MiB, and at every FlushTileFiles, one file open at a time: so any number of
// tile files works within the open-file limit, every line reaches its file in call order, and
// an existing file is appended to, never truncated. Lines end in CR LF; no byte-order mark.

// Path of the tile file of a latitude text: the text cut after its second decimal with "."
// replaced by "_", + ".csv" ("48.1372" gives .../48_13.csv). A missing decimal reads as "0"
// ("48.1" and "48" go to 48_10 and 48_00); an empty integer part reads as "0". A "/" or NUL
// byte becomes "_" as well, so that any text names a file in the data folder.
std::string TileFileName(std::string_view latitude);
// Tile key into `out` (no allocation once `out` has grown): "48_13" for "48.1372".
void TileKey(std::string_view latitude, std::string& out);
// The first decimal replaced by the last digit of its sum with the digit before the point
// ("11.5753" gives "11.6753"); a character that is not a digit, or a position outside the
// text, reads as 0. A text without a point stays as it is.
std::string EncodeLongitude(std::string_view longitude);
// The same, appended to `out`.
void AppendEncodedLongitude(std::string_view longitude, std::string& out);
// The line as a tile file holds it: fields 1 to 5 of `line` (cut at ";"), field 4 through
// EncodeLongitude, joined by ";"; further fields are dropped, missing ones are empty.
void TilePointLine(std::string_view line, std::string& out);

// Forgets the files of an earlier import (flushing them first) and takes the data folder anew
// from the working directory. The import calls it at its start.
void ResetTileWriter();
// Appends `text` + CR LF to the file at `path`. False once the writer has failed.
bool AppendLine(std::string_view path, std::string_view text);
// Appends a line already in tile form (TilePointLine) to the tile file of `latitude`.
bool AppendTileLine(std::string_view latitude, std::string_view tile_line);
// Appends a line to the file `name` of the data folder ("speedcam.dat").
bool AppendDataFileLine(std::string_view name, std::string_view line);
// Writes every buffered line and closes every file. Failed (the message names the file and the
// cause) when any line of this import could not be written; the writer then stays failed until
// ResetTileWriter.
StepResult FlushTileFiles();
// The writer's failure as a step's result, after a line could not be written: the flush's
// message, or "The data folder could not be written." when the flush itself went through.
StepResult TileWriterFailure();
